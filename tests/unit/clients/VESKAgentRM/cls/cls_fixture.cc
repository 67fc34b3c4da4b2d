// The control-point fixture: temporary QV_ROOT, offline control point with a
// registry tree, the class control point, and row helpers.
#include "cls_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "trace.h"

namespace {

// Gives each test its own class control point over an offline control point and a scratch
// directory. SetUp sets QV_ROOT before it builds the control points, and TearDown destroys them
// before it removes the directory. The row helpers write straight to the resource and class tables
// instead of going through the attribute setters.
class TreeRmcp : public rmf2::RMRmcp {
 public:
  TreeRmcp() : RMRmcp("ZARN.VESKAgentRM", Offline{0xa1, "IW"}), tree_("/var/qv/IW/registry/local_tree") {}
  tessel_rmf::RMTree* getTree() override { return &tree_; }

 private:
  tessel_rmf::RMTree tree_;
};

}  // namespace

ErrIds errIds(const cu_error_t* e) {
  ErrIds r;
  if (e == nullptr) return r;
  r.id = e->cu_error_id;
  r.msg = e->cu_msg_num;
  // The argument's type is checked before the union is read as a string; an int32 argument, such
  // as an exit status, leaves insert empty.
  if (e->cu_arg_cnt > 0 && e->cu_args[0].cu_arg_type == CU_ARG_CHAR_STR &&
      e->cu_args[0].cu_arg_value.cu_arg_char_str)
    r.insert = e->cu_args[0].cu_arg_value.cu_arg_char_str;
  return r;
}

void ClsTest::SetUp() {
  // The trace component is global and outlives a test, so only the first SetUp that finds it null
  // creates it.
  if (pTrace == nullptr)
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
  // mkdtemp overwrites the X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/cls_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  setenv("QV_ROOT", root_.c_str(), 1);
  rmcp_ = std::make_unique<TreeRmcp>();
  char cls[] = MS_CLASS_NAME;
  rccp_ = new ManagementServerRccp(cls, rmf2::RM_OBJECT_BASIC, rmcp_.get());
}

void ClsTest::TearDown() {
  // rccp_ was built with a raw pointer to rmcp_, so it goes first.
  delete rccp_;  // the base deletes the resource control points
  rccp_ = nullptr;
  rmcp_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

ManagementServerRcp* ClsTest::addResource(const char* host, const char* type, const char* localHost) {
  qv_resource_handle h;
  // The serial number grows with each call, 1 then 2, so rows of one test get distinct handles.
  qv_make_handle(&h, qv_class_id_of(MS_CLASS_NAME), 0xa1, serial_++, 7);
  tessel_rmf::RMColumnValue cols[6];
  auto str = [](const char* s) {
    qv_value_t v;
    v.ptr_char = const_cast<char*>(s);
    return v;
  };
  qv_value_t hv;
  hv.ptr_rsrc_handle = &h;
  qv_value_t variety;
  // Clearing all 64 bits first leaves no indeterminate bytes beside the 32-bit value.
  variety.val_uint64 = 0;
  variety.val_uint32 = 1;
  cols[0] = {"ResourceHandle", QV_RSRC_HANDLE_PTR, hv};
  cols[1] = {"Name", QV_CHAR_PTR, str(host)};
  cols[2] = {"Hostname", QV_CHAR_PTR, str(host)};
  cols[3] = {"ManagerType", QV_CHAR_PTR, str(type)};
  cols[4] = {"LocalHostname", QV_CHAR_PTR, str(localHost)};
  cols[5] = {"Variety", QV_UINT32, variety};
  rccp_->getResourceTablePtr()->addRow(cols, 6);
  return new ManagementServerRcp(&h, rccp_, 1);
}

void ClsTest::storeClassNames(const std::vector<std::string>& names) {
  qv_array* arr = qv_array_new(static_cast<uint32_t>(names.size()));
  // Each string is duplicated so that the array owns its elements and never points into names.
  for (size_t i = 0; i < names.size(); ++i) arr->elements[i].ptr_char = qv_string_dup(names[i].c_str());
  tessel_rmf::RMColumnValue col = {"LocalHostPrimaryNames", QV_CHAR_PTR_ARRAY, {}};
  col.value.ptr_array = arr;
  rccp_->getClassTable()->setRow(0, &col, 1);
  qv_value_free(QV_CHAR_PTR_ARRAY, &col.value);
}

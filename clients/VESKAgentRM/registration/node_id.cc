// The Tolv node ID of a management server: the "NodeIDs" attribute of its
// "ZARN.HostPublic" resource, on an open session or on one of its own.
// Thread-safety: any thread; each call uses its own session or the caller's.
#include <cstdint>

#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_tolv.h"

namespace {

constexpr const char* kSelect = "NodeIDs[0] != 0";

}  // namespace

namespace ms_internal {

int decodeNodeIdAnswer(const lv_query_rsp_t* rsp, uint32_t count, uint64_t& id) {
  if (rsp == nullptr || count == 0) return 2;
  if (count > 1) return 3;
  switch (rsp->lv_error.lv_errnum) {
    case 0:
      break;
    case TOLV_ERSRCNOTDEF:
      return 4;
    case TOLV_ENOTFOUND:
      return 5;
    case TOLV_EACCESS:
      return 6;
    default:
      return 7;
  }
  if (rsp->lv_attr_count != 1 || rsp->lv_attrs == nullptr) return 8;
  const lv_attribute_t& a = rsp->lv_attrs[0];
  if (a.lv_at_dtype != QV_UINT64_ARRAY) return 9;
  if (a.lv_at_value.ptr_array == nullptr || a.lv_at_value.ptr_array->element_count != 1) return 10;
  id = a.lv_at_value.ptr_array->elements[0].val_uint64;
  return 0;
}

}  // namespace ms_internal

int ms_internal::getMSNodeID(lv_sess_hndl_t session, uint64_t& MSNodeID, cu_error_t** pError) {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Querying for class ZARN.HostPublic with select string [%s]", kSelect);
  lv_query_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  const char* names[1] = {"NodeIDs"};
  const int rc = lv_query_p_select_bp(session, &rsp, &count, "ZARN.HostPublic", kSelect, names, 1);
  if (rc != 0) {
    cu_error_t* err = nullptr;
    cu_get_error(&err);
    ms_internal::traceTolvError();
    if (pError)
      *pError = err;
    else
      cu_rel_error(err);
    lv_free_response(rsp);
    return 1;
  }
  uint64_t id = 0;
  const int drc = ms_internal::decodeNodeIdAnswer(rsp, count, id);
  if (VESK_TRACE_ERRORS()) {
    switch (drc) {
      case 2:
        pTrace->recordf(0, "No response, and no errors either, so no resource found");
        break;
      case 3:
        pTrace->recordf(0, "Too many responses (got %d of them)", static_cast<int>(count));
        break;
      case 4:
        pTrace->recordf(0, "ZARN.HostPublic resource not defined");
        break;
      case 5:
        pTrace->recordf(0, "ZARN.HostPublic resource not found");
        break;
      case 6:
        pTrace->recordf(0, "Permission denied by ACL file on MS most likely");
        break;
      case 7:
        pTrace->recordf(0, "Other error - %s", rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "");
        break;
      case 8:
        pTrace->recordf(0, "response returned too many attributes, got %d responses",
                        static_cast<int>(rsp->lv_attr_count));
        break;
      case 9:
        pTrace->recordf(0, "attribute returned is wrong type");
        break;
      case 10: {
        const qv_array* a = rsp->lv_attrs[0].lv_at_value.ptr_array;
        pTrace->recordf(0, "Unexpected number of NodeIDs returned, got %d of them",
                        a ? static_cast<int>(a->element_count) : 0);
        break;
      }
      default:
        break;
    }
  }
  if (drc == 0) MSNodeID = id;
  lv_free_response(rsp);
  return drc;
}

int ms_internal::getMSNodeID(const char* hostname, uint64_t& MSNodeID, cu_error_t** pError) {
  const char* target = hostname ? hostname : "";
  lv_sess_hndl_t session = nullptr;
  if (ms_internal::openUnauthSession(hostname, &session) != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to start session to %s", target);
    if (pError) *pError = pkg_error(3, kMsgNoSession, "getMSNodeID", nullptr, target);
    return 99;
  }
  const int rc = getMSNodeID(session, MSNodeID, pError);
  ms_internal::stopTOLVsession(session);
  return rc;
}

// The action "AcceptKRB5Key": input check, the log of one run, and the error
// handed back to the caller. Whole runs are serialised: the module's state
// (library pointers, writableops, the log) is process-wide.
// Thread-safety: any thread; one run at a time.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keytab_internal.h"
#include "krb5_internal.h"
#include "krb5lib.h"
#include "qv_mutex.h"
#include "qv_os.h"
#include "veskkrb5.h"

namespace {

constexpr const char* kProgram = "process_krb5_key";
constexpr const char* kCat = "veskKRB5.cat";

qv::Mutex runMutex;  // one run at a time (the module state is process-wide)

cu_error_t* catalogueError(int number, const char* defaultText) {
  cu_set_error(1, nullptr, kCat, 1, number, krb5_msg(number, defaultText));
  cu_error_t* err = nullptr;
  cu_get_error(&err);
  return err;
}

}  // namespace

int process_krb5_key(sec_buffer_t in) {
  qv::MutexLock run(runMutex);
  writableops = 0;
  // The file masks the steps set are the process's: put the caller's back.
  mode_t savedMask = umask(0177);
  umask(savedMask);

  FILE* log = nullptr;
  int rc = SetupLog(&log, kProgram);
  if (rc != 0) {
    if (log != nullptr) fclose(log);
    umask(savedMask);
    return rc;
  }
  LogMsg(log, 22, "2657-001 This command invoked as : %1$s %2$s \n", kProgram, "");
  rc = vesk_krb5::DecKeytab(log, in);
  if (rc == 1) LogMsg(log, 43, "2657-022 Error adding the KRB5 key to the krb5.keytab file on the node.\n");
  LogMsg(log, 26, "2657-005 %1$s exiting with return code = %2$d.\n", kProgram, rc);
  fclose(log);
  umask(savedMask);
  return rc;
}

int removeKeytabWorkFile() {
  qv::MutexLock run(runMutex);
  const std::string path = vesk_krb5::rootPath(vesk_krb5::kKeytabDir) + vesk_krb5::kWorkFile;
  const int e = qv_os::env()->unlink(path);
  return e == ENOENT ? 0 : e;
}

int updatekeytab(cu_error_t** error, qv_structured_data* input) {
  if (input == nullptr || input->element_count != 1 || input->elements[0].data_type != QV_BINARY_PTR ||
      input->elements[0].value.ptr_binary == nullptr) {
    cu_error_t* err = catalogueError(68, "2657-047 Invalid data received by updatekeytab .\n");
    if (error != nullptr)
      *error = err;
    else
      cu_rel_error(err);
    return 1;
  }
  qv_binary* bin = input->elements[0].value.ptr_binary;
  sec_buffer_desc buffer{(int32_t)bin->length, bin->length ? bin->data : nullptr};
  int rc = process_krb5_key(&buffer);
  if (rc != 0) {
    cu_error_t* err = catalogueError(61,
                                     "Transfer of KRB5 keytab completed with errors. Check "
                                     "/var/log/vesk/process_krb5_key.log on the node.\n");
    if (error != nullptr)
      *error = err;
    else
      cu_rel_error(err);
  }
  return rc;
}

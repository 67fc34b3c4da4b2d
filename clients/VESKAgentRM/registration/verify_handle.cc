// ms_internal::verifyHandle: asks a Tolv daemon, on an open
// session, whether a resource handle is valid there.
// Thread-safety: calls on one session are serialised by the client library.
#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_tolv.h"

int ms_internal::verifyHandle(void*& session, qv_resource_handle& handle) {
  lv_validate_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  const int rc = lv_validate_rsrc_hndl_bp(session, &rsp, &count, &handle, 1);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "%s called,  lv_validate_rsrc_hndl_bp() returned %d", "_verifyHandle", rc);
      cu_error_t* err = nullptr;
      char* text = nullptr;
      cu_get_error(&err);
      cu_get_errmsg(err, &text);
      pTrace->recordf(0, "TOLV error is [%s", text ? text : "");
      cu_rel_errmsg(text);
      cu_rel_error(err);
    }
    lv_free_response(rsp);
    return 0;
  }
  int valid = 1;
  if (rsp == nullptr || count == 0) {
    valid = 0;  // no record: the daemon did not vouch for the handle
  } else if (rsp[0].lv_error.lv_errnum != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "%s called, handle not valid. TOLV error is:%s", "_verifyHandle",
                      rsp[0].lv_error.lv_error_msg ? rsp[0].lv_error.lv_error_msg : "");
    valid = 0;
  }
  lv_free_response(rsp);
  return valid;
}

// Helpers private to the framework: its own trace component "_RMF", error
// objects of framework texts and the control-point plumbing of the bases.
// Thread-safety: the component is created once and then only read; the
// plumbing takes the control point's own locks.
#ifndef RMF_INTERNAL_H
#define RMF_INTERNAL_H

#include "cu.h"
#include "qv_types.h"
#include "rmf/RMRmcp.h"
#include "rmf/RMTypes.h"
#include "trace.h"

namespace tessel_rmf {

// The framework's trace component "_RMF" (categories 0 "Errors", 1 "Info").
// Never null.
tessel_base::TraceComponent* rmfTrace();

}  // namespace tessel_rmf

#define RMF_TRACE_ERRORS() TR_ON(::tessel_rmf::rmfTrace(), 0, 1)
#define RMF_TRACE_INFO(lvl) TR_ON(::tessel_rmf::rmfTrace(), 1, (lvl))

namespace tessel_rmf {
// New error object with the framework text of id; caller releases it.
cu_error_t* rmPkgCommon(int32_t id);
}  // namespace tessel_rmf

namespace tessel_rmf2v {
// Control-point plumbing used by the bases (implemented in RMRmcp.cc).
void rmcpAddRccp(RMRmcp* rmcp, RMRccp* rccp);
void rmcpRemoveRccp(RMRmcp* rmcp, RMRccp* rccp);
// Sends a notification of kind (tolv::RmNoticeKind as an integer); dropped
// with a trace while not connected.
void rmcpNotify(RMRmcp* rmcp, uint32_t kind, const char* className, const qv_resource_handle* handles,
                unsigned int handleCount, const rm_attribute_value* values, unsigned int valueCount);
bool rmcpIsBound(RMRmcp* rmcp, const char* className);
// Hands a copy of the notification to the tap of RMNoticeTap.h, if one is
// installed (implemented in RMNoticeTap.cc).
void rmcpTapNotice(uint32_t kind, const char* className, const qv_resource_handle* handles,
                   unsigned int handleCount, const rm_attribute_value* values, unsigned int valueCount);
}  // namespace tessel_rmf2v

#endif  // RMF_INTERNAL_H

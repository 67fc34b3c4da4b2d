/* Tolv client library: sessions with a local or remote Tolv daemon, blocking
 * calls that fill response arrays, and command groups whose callbacks run
 * inside lv_dispatch on the caller's thread.
 *
 * Every call returns 0 when accepted. Any other result is one of the LV_E*
 * codes below, and the calling thread's pending error (cu_get_error,
 * cu_get_errmsg from cu.h) describes it. Response arrays are allocated by
 * the library and released by the caller with lv_free_response on every
 * path; each record's lv_error.lv_errnum is 0 on success or one of the
 * TOLV_E* numbers. Every blocking call has a deadline (LV_DEFAULT_TIMEOUT_S,
 * or QV_LV_TIMEOUT seconds read at session start), so a peer that stops
 * answering ends the call with LV_ETIMEOUT.
 *
 * Thread-safety: calls on different sessions run in parallel. Blocking calls
 * on one session from several threads are serialised by the session. A
 * session handle must not be used after lv_end_session returned, except that
 * lv_end_session may be called from a callback running inside lv_dispatch of
 * the same session (lv_dispatch then returns LV_ESESSEND). */
#ifndef QV_LV_H
#define QV_LV_H

#include <stdint.h>

#include "qv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes of the calls ---------------------------------------- */
#define LV_OK 0
#define LV_ENOMEM 1       /* out of memory */
#define LV_EINVAL 2       /* a bad argument (null where a value is needed, bad type) */
#define LV_ECOMM 3        /* the connection failed or broke */
#define LV_ESESSEND 4     /* lv_dispatch: the session has ended (normal end) */
#define LV_ETIMEOUT 5     /* the peer did not answer before the deadline */
#define LV_EBADSESS 6     /* unknown or ended session handle */
#define LV_EBADGRP 7      /* unknown, sent or cancelled command group */
#define LV_ENOCONTACT 8   /* no contact could be reached */
#define LV_EPROTO 9       /* the peer sent something that does not decode */
#define LV_EAUTH 10       /* the daemon refused the session */
#define LV_ESENTINTRPT 11 /* completion code: the session was interrupted */
#define LV_EBUSY 12 /* the daemon refused the session for load (at its session bounds): try again later */

/* ---- Error numbers carried in responses (lv_errnum) -------------------- */
#define TOLV_ECLASSNOTDEF 0x30001  /* class not defined */
#define TOLV_ERSRCNOTDEF 0x30002   /* resource not defined (196610) */
#define TOLV_EATTRNOTDEF 0x30003   /* attribute not defined for the class */
#define TOLV_EBADSELECT 0x30004    /* select string does not parse */
#define TOLV_EBADVALUE 0x30005     /* value of the wrong type or out of range */
#define TOLV_EBADARG 0x30006       /* malformed request */
#define TOLV_EACTNOTDEF 0x3003c    /* action not defined by the class (196668) */
#define TOLV_ENOACTION 0x30040     /* no such action (196672) */
#define TOLV_ENOACLSUPPORT 0x40001 /* the object has no ACL of that kind */
#define TOLV_EINTERNAL 0x40002     /* the daemon failed internally */
#define TOLV_ENOTFOUND 0x40008     /* the selection found nothing (262152) */
#define TOLV_ENOSELECTDONE 0x40009 /* selection not done (262153) */
#define TOLV_ERMNOTAVAIL 0x4000a   /* no connected manager serves the class (262154) */
#define TOLV_ERMTERM 0x4000b       /* the manager went away with the request outstanding */
#define TOLV_ERMTIMEOUT 0x4000c    /* the manager did not answer in time (counts as terminated) */
#define TOLV_EACCESS 0x40010       /* access denied (262160) */
#define TOLV_EBUSY 0x40011         /* refused for load: the daemon is at its session bounds */
#define TOLV_EAUTHFAIL1 0x70001    /* authentication failed */
#define TOLV_EAUTHFAIL2 0x70002
#define TOLV_EAUTHFAIL3 0x70003

/* Deadline of a blocking call when QV_LV_TIMEOUT is not set. */
#define LV_DEFAULT_TIMEOUT_S 120

/* ---- Sessions ----------------------------------------------------------- */
typedef void* lv_sess_hndl_t;
typedef void* lv_cmdgrp_hndl_t;

typedef uint32_t lv_session_opts_t;
#define LV_SESSION_OPTS_LOCAL_SCOPE 1u /* this node's view */
#define LV_SESSION_OPTS_SR_SCOPE 2u    /* the peer domain's view */

typedef enum qv_contact_type { QV_CONTACT_IP = 0 } qv_contact_type_t;

typedef struct qv_ip_point {
  char* name;       /* host name or address */
  qv_uint32_t port; /* 0: QV_PORT (657 when unset), else this port */
} qv_ip_point_t;

typedef struct qv_contact {
  qv_contact_type_t type;
  union {
    qv_ip_point_t ip;
  } point;
} qv_contact_t;

/* Opens a session. With contacts, they are tried in order and the first that
 * answers is used (an IP point with port 0 connects to QV_PORT, 657 when
 * unset); with none (contacts null or count 0) the session goes to the local
 * daemon's socket $QV_ROOT/var/qv/soc/tolvd.sock. The value of QV_SEC_MECH at
 * this moment is recorded on the session ("none": unauthenticated).
 * REQUIRES: handle != null. On 0 *handle is an open session that the caller
 * ends with lv_end_session; otherwise *handle is null. LV_EBUSY: the daemon
 * is at its session bounds (it held the start a short while in its queue
 * first); a later start may succeed, unlike LV_EAUTH (refused for who the
 * client is or what it asked). */
int lv_start_session(const qv_contact_t* contacts, uint32_t contact_count, lv_session_opts_t opts,
                     lv_sess_hndl_t* handle);
/* Version 4 of the session start: the same arguments and behaviour. */
int lv_start_session_4(const qv_contact_t* contacts, uint32_t contact_count, lv_session_opts_t opts,
                       lv_sess_hndl_t* handle);
/* As lv_start_session, with the security mechanism given by the caller and
 * QV_SEC_MECH not read: "none" starts unauthenticated, "" or null proves this
 * host. For programs whose threads start sessions of both kinds at once, where
 * one thread's setting of the process-wide variable would reach another's
 * session. */
int lv_start_session_mech(const qv_contact_t* contacts, uint32_t contact_count, lv_session_opts_t opts,
                          const char* mech, lv_sess_hndl_t* handle);

/* Ends the session, drops its unsent command groups and closes the
 * connection. Returns 0, or LV_EBADSESS for an unknown or ended handle. */
int lv_end_session(lv_sess_hndl_t handle);

/* Security mechanism recorded at session start ("" when QV_SEC_MECH was
 * unset), valid until lv_end_session; null for an unknown handle. */
const char* lv_session_sec_mech(lv_sess_hndl_t handle);
/* Bounds the blocking calls of the calling thread, on every session: from
 * now on each call, each send of a command group and each wait of
 * lv_dispatch ends at the latest ms milliseconds from now, with LV_ETIMEOUT,
 * and a call made once that time has passed fails at once without being
 * sent. Every blocking call tells the daemon how many milliseconds its
 * caller still waits (the smaller of this bound and the session's own), so
 * that the daemon, and a resource manager behind it, give up in time rather
 * than finish after the caller stopped waiting. ms < 0 lifts the bound.
 * Session starts are not bounded by it. */
void lv_set_thread_deadline(int64_t ms);
/* Milliseconds left of the calling thread's bound (0 once it has passed),
 * or -1 when it has none. */
int64_t lv_thread_deadline_left(void);

/* Node ID and cluster name the daemon announced at session start. Return 0,
 * LV_EBADSESS for an unknown handle. *cluster is a heap copy freed by the
 * caller with free(). Either out pointer may be null. */
int lv_session_node_info(lv_sess_hndl_t handle, uint64_t* node_id, char** cluster);

/* ---- Response records (fields in this order) ---------------------------- */
typedef struct lv_errnum {
  int32_t lv_errnum;  /* 0 on success */
  char* lv_ffdc_id;   /* may be null */
  char* lv_error_msg; /* message text, "" on success */
  char** lv_args;     /* the message inserts as texts */
  uint32_t lv_arg_count;
} lv_errnum_t;

typedef struct lv_attribute {
  char* lv_at_name;
  int32_t lv_at_id;
  qv_data_type_t lv_at_dtype;
  qv_value_t lv_at_value;
} lv_attribute_t;

typedef struct lv_class_action_rsp_2 {
  lv_errnum_t lv_error;
  char* lv_class_name;
  qv_structured_data_t** lv_data; /* lv_count structured data values */
  uint32_t lv_count;
  char* lv_node_name; /* node that answered */
} lv_class_action_rsp_2_t;

typedef struct lv_action_rsp {
  lv_errnum_t lv_error;
  qv_resource_handle_t lv_rsrc_hndl;
  qv_structured_data_t** lv_data;
  uint32_t lv_count;
} lv_action_rsp_t;

typedef struct lv_query_rsp {
  lv_errnum_t lv_error;
  qv_resource_handle_t lv_rsrc_hndl; /* all zero for class attributes */
  lv_attribute_t* lv_attrs;
  uint32_t lv_attr_count;
} lv_query_rsp_t;

typedef struct lv_enumerate_rsp {
  lv_errnum_t lv_error;
  char* lv_class_name;
  qv_resource_handle_t* lv_rsrc_handles;
  uint32_t lv_rsrc_handle_count;
} lv_enumerate_rsp_t;

/* Kinds of action for lv_qdef_actions_bp. */
#define LV_ACTION_KIND_RESOURCE 0u
#define LV_ACTION_KIND_CLASS 1u

/* One element of an action's input or output structured data. */
typedef struct lv_sd_element_def {
  char* lv_sde_name;
  qv_data_type_t lv_sde_dtype;
} lv_sd_element_def_t;

typedef struct lv_action_def {
  char* lv_action_name;
  uint32_t lv_action_kind; /* LV_ACTION_KIND_* */
  /* Asked for with LV_QDEF_WITH_ARGUMENTS: the argument and the result
   * elements in order; null and 0 when the class defines none, when not
   * asked for, or from a daemon that does not tell them. */
  lv_sd_element_def_t* lv_action_in;
  uint32_t lv_action_in_count;
  lv_sd_element_def_t* lv_action_out;
  uint32_t lv_action_out_count;
} lv_action_def_t;

/* Option of lv_qdef_actions_bp: the answer carries each action's argument
 * and result elements (lv_action_in, lv_action_out). */
#define LV_QDEF_WITH_ARGUMENTS 2u

typedef struct lv_qdef_actions_rsp {
  lv_errnum_t lv_error;
  lv_action_def_t* lv_actions;
  uint32_t lv_action_count;
  int32_t lv_class_id;
} lv_qdef_actions_rsp_t;

/* Kinds of attribute definition for lv_qdef_attrs_bp. */
#define LV_ATTR_PERSISTENT 1u
#define LV_ATTR_DYNAMIC 2u
#define LV_ATTR_CLASS_PERSISTENT 3u
#define LV_ATTR_CLASS_DYNAMIC 4u

typedef struct lv_attr_def {
  char* lv_ad_name;
  int32_t lv_ad_id;
  qv_data_type_t lv_ad_dtype;
  uint32_t lv_ad_kind; /* LV_ATTR_* */
} lv_attr_def_t;

typedef struct lv_qdef_attrs_rsp {
  lv_errnum_t lv_error;
  lv_attr_def_t* lv_attr_defs;
  uint32_t lv_attr_def_count;
} lv_qdef_attrs_rsp_t;

/* One record of define, undefine, validate, set-attributes. */
typedef struct lv_rsrc_rsp {
  lv_errnum_t lv_error;
  qv_resource_handle_t lv_rsrc_hndl;
} lv_rsrc_rsp_t;
typedef lv_rsrc_rsp_t lv_define_rsp_t;
typedef lv_rsrc_rsp_t lv_undefine_rsp_t;
typedef lv_rsrc_rsp_t lv_validate_rsp_t;
typedef lv_rsrc_rsp_t lv_set_attrs_rsp_t;

/* ---- Blocking calls ------------------------------------------------------
 * Common contract: REQUIRES an open session and non-null out pointers. On 0
 * the out array (and count, where there is one) is set; an empty result is a
 * null array with count 0. On failure the out array is null. */

/* Runs a class action. node_names/node_count select the nodes that run it
 * (null, 0: the daemon's own node). data may be null (no argument). */
int lv_invoke_class_action_bp(lv_sess_hndl_t s, lv_class_action_rsp_2_t** rsp, uint32_t* count,
                              const char* class_name, const char* action, const char* const* node_names,
                              uint32_t node_count, const qv_structured_data_t* data);

/* Runs a resource action on each resource the select string matches (null:
 * every resource), or on one handle with lv_invoke_action_bp. */
int lv_invoke_action_select_bp(lv_sess_hndl_t s, lv_action_rsp_t** rsp, uint32_t* count,
                               const char* class_name, const char* select, const char* action,
                               const qv_structured_data_t* data);
int lv_invoke_action_bp(lv_sess_hndl_t s, lv_action_rsp_t** rsp, uint32_t* count,
                        const qv_resource_handle_t* handle, const char* action,
                        const qv_structured_data_t* data);

/* Action definitions of a class. options: 1, or with LV_QDEF_WITH_ARGUMENTS
 * also the elements of each action. kind: LV_ACTION_KIND_*.
 * names/name_count: the actions asked about (null, 0: all of that kind).
 * One record; lv_errnum TOLV_EACTNOTDEF when a named action is not defined.
 * max_count is kept for the callers' form and must be at least 1. */
int lv_qdef_actions_bp(lv_sess_hndl_t s, lv_qdef_actions_rsp_t** rsp, uint32_t* count, uint32_t options,
                       const char* class_name, uint32_t kind, const char* const* names, uint32_t max_count);

/* Attribute definitions of a class (every kind). One record. */
int lv_qdef_attrs_bp(lv_sess_hndl_t s, lv_qdef_attrs_rsp_t** rsp, uint32_t* count, const char* class_name);

/* Persistent (p) or dynamic (d) attributes of the resources that the select
 * string matches (null or "": every resource). names/name_count: the
 * attributes (null, 0: every persistent attribute). One record per resource;
 * nothing selected gives one record with TOLV_ENOTFOUND. */
int lv_query_p_select_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, uint32_t name_count);
int lv_query_d_select_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, uint32_t name_count);

/* The same for one resource handle: exactly one record. */
int lv_query_p_handle_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const qv_resource_handle_t* handle,
                         const char* const* names, uint32_t name_count);
int lv_query_d_handle_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const qv_resource_handle_t* handle,
                         const char* const* names, uint32_t name_count);

/* Persistent or dynamic class attributes: one record with a zero handle. */
int lv_query_class_p_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const char* class_name,
                        const char* const* names, uint32_t name_count);
int lv_query_class_d_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const char* class_name,
                        const char* const* names, uint32_t name_count);

/* Handles of the resources the select string matches (null: all). One record. */
int lv_enumerate_resources_bp(lv_sess_hndl_t s, lv_enumerate_rsp_t** rsp, uint32_t* count,
                              const char* class_name, const char* select);

/* Defines one resource from attrs (lv_at_name, lv_at_dtype, lv_at_value are
 * used; lv_at_id is ignored). options may be null. One record with the new
 * handle. */
int lv_define_resource_bp(lv_sess_hndl_t s, lv_define_rsp_t** rsp, const char* class_name,
                          const lv_attribute_t* attrs, uint32_t attr_count,
                          const qv_structured_data_t* options);

/* Undefines one resource. options may be null. One record. */
int lv_undefine_resource_bp(lv_sess_hndl_t s, lv_undefine_rsp_t** rsp, const qv_resource_handle_t* handle,
                            const qv_structured_data_t* options);

/* Validates handles: one record per handle, in order, lv_errnum
 * TOLV_ERSRCNOTDEF for a handle that names no resource. */
int lv_validate_rsrc_hndl_bp(lv_sess_hndl_t s, lv_validate_rsp_t** rsp, uint32_t* count,
                             const qv_resource_handle_t* handles, uint32_t handle_count);

/* Writes persistent attributes of one resource, or of every resource the
 * select string matches. One record per resource. */
int lv_set_attr_handle_bp(lv_sess_hndl_t s, lv_set_attrs_rsp_t** rsp, const qv_resource_handle_t* handle,
                          const lv_attribute_t* attrs, uint32_t attr_count);
int lv_set_attr_select_bp(lv_sess_hndl_t s, lv_set_attrs_rsp_t** rsp, uint32_t* count, const char* class_name,
                          const char* select, const lv_attribute_t* attrs, uint32_t attr_count);
/* Writes persistent class attributes. One record with a zero handle. */
int lv_set_class_attr_bp(lv_sess_hndl_t s, lv_set_attrs_rsp_t** rsp, const char* class_name,
                         const lv_attribute_t* attrs, uint32_t attr_count);

/* Releases a response array of any kind returned by this library (null is
 * ignored). */
void lv_free_response(void* rsp);

/* ---- Change notification and monitoring --------------------------------- */
typedef void* lv_subscription_t;

/* One event: the values of the watched attributes of one resource (or of the
 * class, zero handle) after a change, or a resource defined/undefined. */
#define LV_EVENT_ATTRS 1u
#define LV_EVENT_DEFINED 2u
#define LV_EVENT_UNDEFINED 3u
typedef struct lv_event {
  uint32_t lv_event_kind; /* LV_EVENT_* */
  char* lv_class_name;
  qv_resource_handle_t lv_rsrc_hndl;
  lv_attribute_t* lv_attrs;
  uint32_t lv_attr_count;
} lv_event_t;

/* The callback owns ev and releases it with lv_free_response. */
typedef void (*lv_event_cb_t)(lv_sess_hndl_t s, lv_subscription_t sub, lv_event_t* ev, void* arg);

/* Subscribes to changes of attributes of the resources that the select
 * string matches (null: every resource; class_level 1: the class's own
 * attributes). dynamic 0: persistent attributes (notification), 1: dynamic
 * attributes (monitoring). names/name_count: null, 0 for every attribute of
 * that kind. Events are delivered by lv_dispatch on the caller's thread.
 * On 0 *sub identifies the subscription and *rsp has one record with the
 * current values of each matching resource (null when none). */
int lv_subscribe_bp(lv_sess_hndl_t s, lv_subscription_t* sub, lv_query_rsp_t** rsp, uint32_t* count,
                    const char* class_name, const char* select, int class_level, int dynamic,
                    const char* const* names, uint32_t name_count, lv_event_cb_t cb, void* arg);
/* Ends a subscription. */
int lv_unsubscribe(lv_sess_hndl_t s, lv_subscription_t sub);

/* ---- ACLs and command groups -------------------------------------------- */
typedef uint32_t lv_acl_type_t;
#define LV_ACL_TYPE_RESOURCE 0u         /* one resource's own ACL */
#define LV_ACL_TYPE_RESOURCE_INITIAL 1u /* given to each new resource */
#define LV_ACL_TYPE_RESOURCE_SHARED 2u  /* resources may point at it */
#define LV_ACL_TYPE_CLASS 3u            /* the class's own ACL */

/* ACL flag: the ACL directs the use of the resource shared ACL. */
#define LV_ACL_USE_RESOURCE_SHARED 1u

/* The permission letters of Tolv ACL entries and their mask bits, for the
 * ACL library's sec_translate_perms. */
typedef struct lv_acl_permission {
  char lv_perm_char;
  uint32_t lv_perm_mask;
} lv_acl_permission_t;
typedef struct lv_acl_permission_set {
  uint32_t lv_perm_count;
  const lv_acl_permission_t* lv_perms;
} lv_acl_permission_set_t;
/* The mask bit of each permission letter. */
#define LV_PERM_READ 0x1u          /* r: attribute queries, ACL reads */
#define LV_PERM_WRITE 0x2u         /* w: resource attribute writes */
#define LV_PERM_EXECUTE 0x4u       /* x: class and resource actions */
#define LV_PERM_ADMINISTER 0x8u    /* a: ACL writes */
#define LV_PERM_QUERY_DEF 0x10u    /* q: attribute and action definitions */
#define LV_PERM_LIST 0x20u         /* l: enumeration, handle validation */
#define LV_PERM_EVENTS 0x40u       /* e: subscriptions */
#define LV_PERM_DEFINE 0x80u       /* d: define and undefine */
#define LV_PERM_CLASS_WRITE 0x100u /* c: class attribute writes */
/* The one table of letters: the rows of lv_acl_permission_set, usable as
 * the initializer of an lv_acl_permission_t array. */
/* clang-format off */
#define LV_ACL_PERMISSION_ROWS                                   \
  {'r', LV_PERM_READ},      {'w', LV_PERM_WRITE},                \
  {'x', LV_PERM_EXECUTE},   {'a', LV_PERM_ADMINISTER},           \
  {'q', LV_PERM_QUERY_DEF}, {'l', LV_PERM_LIST},                 \
  {'e', LV_PERM_EVENTS},    {'d', LV_PERM_DEFINE},               \
  {'c', LV_PERM_CLASS_WRITE}
/* clang-format on */
extern const lv_acl_permission_set_t lv_acl_permission_set;

/* One ACL answer (get or set). On a get the ACL bytes are lv_acl_data /
 * lv_acl_length (null, 0 when the ACL has no data); on a set they are null. */
typedef struct lv_acl_rsp {
  lv_errnum_t lv_error;
  char* lv_class_name;
  qv_resource_handle_t lv_rsrc_hndl; /* zero for class-level ACLs */
  lv_acl_type_t lv_acl_type;
  uint32_t lv_acl_flags;
  unsigned char* lv_acl_data;
  uint32_t lv_acl_length;
} lv_acl_rsp_t;

/* Response callback: runs inside lv_dispatch; owns rsp and releases it with
 * lv_free_response. It may start, fill and send new groups on the session and
 * may end the session. */
typedef void (*lv_acl_rsp_cb_t)(lv_sess_hndl_t s, lv_acl_rsp_t* rsp, void* arg);
/* Completion callback of a sent group: code 0 when every command of the
 * group was answered, LV_ESENTINTRPT when the session broke first, another
 * LV_E* code on failure. Runs inside lv_dispatch after the group's last
 * response callback. */
typedef void (*lv_cmdgrp_cb_t)(lv_sess_hndl_t s, int code, void* arg);

/* Starts an empty command group on the session. options: 0. */
int lv_start_cmd_grp(lv_sess_hndl_t s, uint32_t options, lv_cmdgrp_hndl_t* grp);

/* Adds a read of a class-level ACL (type CLASS, RESOURCE_INITIAL or
 * RESOURCE_SHARED). q1..q3: node and domain qualifiers, 0. */
int lv_class_get_acl_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                        uint32_t q1, uint32_t q2, uint32_t q3, lv_acl_type_t type);
/* Adds a read of each resource ACL of the resources the select string
 * matches (null: every resource): one callback per resource, or one with
 * TOLV_ENOTFOUND when none matches. */
int lv_get_acl_select_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                         const char* select);
/* Adds a write of a class-level ACL. data/length: the ACL bytes (copied). */
int lv_class_set_acl_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                        uint32_t q1, uint32_t q2, uint32_t q3, lv_acl_type_t type, uint32_t flags,
                        const void* data, uint32_t length);
/* Adds a write of one resource's ACL (type LV_ACL_TYPE_RESOURCE; flags
 * LV_ACL_USE_RESOURCE_SHARED points it at the shared ACL). */
int lv_set_acl_handle_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg,
                         const qv_resource_handle_t* handle, lv_acl_type_t type, uint32_t flags,
                         const void* data, uint32_t length);

/* One ACL of a batch write: a class-level ACL (type CLASS, RESOURCE_INITIAL
 * or RESOURCE_SHARED; lv_rsrc_hndl ignored) or one resource's own ACL (type
 * RESOURCE, the resource in lv_rsrc_hndl). data/length: the ACL bytes. */
typedef struct lv_acl_set {
  lv_acl_type_t lv_acl_type;
  qv_resource_handle_t lv_rsrc_hndl;
  uint32_t lv_acl_flags;
  const void* lv_acl_data;
  uint32_t lv_acl_length;
} lv_acl_set_t;
/* Adds one write of count ACLs of class_name (1 to LV_ACL_SET_MAX; each
 * resource must be one of that class): the daemon writes all of them, and
 * stores them once, or none. Each set needs what its single write needs
 * (the class ACL's and the ACL file's "a" for class-level ACLs, each
 * resource's for its own). cb gets one answer per set, in order; when the
 * batch is refused every answer carries an error (the set at fault its own
 * reason, the others TOLV_EINTERNAL "not written") or a single answer says
 * why (access denied, class not defined). sets and their bytes are copied. */
#define LV_ACL_SET_MAX 1024u
int lv_set_acls_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                   const lv_acl_set_t* sets, uint32_t count);

/* Sends the group. Its responses and then complete_cb (may be null) are
 * delivered by lv_dispatch. The group handle is invalid afterwards. */
int lv_send_cmd_grp(lv_cmdgrp_hndl_t grp, lv_cmdgrp_cb_t complete_cb, void* arg);
/* Drops a group that was not sent. */
int lv_cancel_cmd_grp(lv_cmdgrp_hndl_t grp);

/* Runs callbacks of sent groups and subscriptions on this thread.
 * wait 1: until the session is ended with lv_end_session (typically by a
 * callback), then LV_ESESSEND (4). A broken connection first completes the
 * outstanding groups with LV_ESENTINTRPT, then answers LV_ECOMM (the caller
 * still ends the session). wait 0: runs what has arrived and returns 0.
 * Each wait for the peer has the call deadline; when it passes the result is
 * LV_ETIMEOUT. */
int lv_dispatch(lv_sess_hndl_t s, int wait);

/* Asks the daemon to re-read its ACL file (the system resource controller's
 * refresh). Blocking; 0 when the daemon has re-read it. */
int lv_refresh(lv_sess_hndl_t s);
/* lv_refresh, and then the daemon asks every connected resource manager to
 * refresh its configuration (refreshConfig) and waits for each. Blocking; 0
 * when the file was read and every manager refreshed; else LV_ECOMM naming
 * each failure (the file's rules are in force all the same). A daemon of an
 * older build only re-reads its file. */
int lv_refresh_managers(lv_sess_hndl_t s);

/* One empty round trip to the daemon (liveness checks, benchmarks). */
int lv_ping(lv_sess_hndl_t s);

#ifdef __cplusplus
}
#endif

#endif /* QV_LV_H */

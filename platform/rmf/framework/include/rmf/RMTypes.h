// Small framework enumerations and forward declarations shared by the
// control-point headers.
#ifndef RMF_RMTYPES_H
#define RMF_RMTYPES_H

#include <cstdint>

namespace tessel_rmf {
class RMTree;
class RMTable;
class RMMonitor;
}  // namespace tessel_rmf

namespace tessel_rmf2v {

class RMRmcp;
class RMRccp;
class RMRcp;

// Kind of a class control point; this system uses only RM_OBJECT_BASIC.
enum rm_object_type { RM_OBJECT_BASIC = 0 };

// Level of an error met outside any request (RMRmcp::asyncError).
enum rm_async_error_level { RM_ASYNC_ERROR_WARNING = 0, RM_ASYNC_ERROR_SEVERE = 1, RM_ASYNC_INFORMATION = 2 };

// State of the connection to tolvd (RMRmcp::connectionChanged).
enum rm_conn_changed { RM_CONNECTION_LOST = 0, RM_CONNECTION_RESTORED = 1 };

// Variable types of dynamic attributes.
enum { TOLV_COUNTER = 0, TOLV_QUANTITY = 1, TOLV_STATE = 2, TOLV_QUANTUM = 3 };

// One persistent attribute definition of a class.
struct RMPersAttrDefs {
  const char* pName;
  int32_t dataType;           // qv_data_type_t
  const void* pSdDef;         // structured-data definition, or null
  const void* pDefaultValue;  // pointer to the default value(s), or null
  uint32_t numDefaults;
  uint32_t properties;
  unsigned char varieties[8];
};

// One dynamic attribute definition of a class.
struct RMDynAttrDefs {
  const char* pName;
  int32_t dataType;
  const void* pSdDef;
  int32_t varType;  // TOLV_COUNTER .. TOLV_QUANTUM
  uint32_t properties;
  unsigned char varieties[8];
};

// One element of a structured-data definition.
struct RMSdElementDef {
  const char* pName;
  int32_t dataType;
};

// Structured-data definition: count elements.
struct RMSdDef {
  uint32_t count;
  const RMSdElementDef* elements;
};

// One action definition of a class.
struct RMActionDefs {
  const char* pName;
  const RMSdDef* pSdIn;   // input definition, or null
  const RMSdDef* pSdOut;  // output definition, or null
  uint32_t properties;
  unsigned char varieties[8];
};

// Attribute property bits passed through to the framework.
enum : uint32_t { RM_ATTR_PROP_READ_ONLY = 0x20 };

}  // namespace tessel_rmf2v

#endif  // RMF_RMTYPES_H

// Umbrella header of the Kavu cryptographic library.
#ifndef KAVU_H
#define KAVU_H

#include "kavu_asn1.h"
#include "kavu_key.h"
#include "kavu_obj.h"
#include "kavu_rsa.h"
#if __has_include("kavu_sym.h")
#include "kavu_sym.h"
#endif

#endif  // KAVU_H

/*
 * Recognises a clear-signing request: four flags set and encrypt unset.
 */
#include "base/request.h"

bool is_clear_sign(const pgp_request& request) {
  return request.sign && !request.encrypt && request.text && request.armour && request.clearsig;
}

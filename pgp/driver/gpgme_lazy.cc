// GPGME, loaded when first used. The operations that run gpg directly do
// not need it, and loading it (with libassuan and libgpg-error) costs
// about as much at every start as a small message's encryption takes.
// Each function that this program calls is defined here with the type
// that <gpgme.h> declares and hands the call to the library's own.
#include <dlfcn.h>
#include <gpgme.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/exit_codes.h"
#include "driver/gpgme_lazy.h"

namespace {

// The number in the name is the library's binary interface version, which has to agree with the
// <gpgme.h> this is compiled against. With no slash in it, dlopen looks along the loader's usual
// search path.
constexpr const char* library_name = "libgpgme.so.11";

// Both statics are set up once, at the first call, so a failed load is not tried again: every
// later call returns the same null handle and the same message.
void* library(std::string* error) {
  // Declared before handle, because the lambda that initialises handle writes to it.
  static std::string why;
  static void* handle = [] {
    // RTLD_NOW resolves the library's function references here, so an unresolvable one fails the
    // load, where it can be reported, and not in the middle of an operation. RTLD_GLOBAL offers
    // its symbols to libraries loaded later.
    void* h = dlopen(library_name, RTLD_NOW | RTLD_GLOBAL);
    if (!h) why = dlerror();
    return h;
  }();
  // After a successful load this empties the caller's string.
  if (error) *error = why;
  return handle;
}

// Ends the program when the library or a function of it is missing: a
// call that cannot be made has no answer to give. gpgme_library_usable
// lets callers say so first, in their own words.
void* symbol(const char* name) {
  void* lib = library(nullptr);
  // The lookup goes through the handle, which covers the library and its dependencies, so
  // gpg_err_code_from_errno is found in libgpg-error. A search of the whole program could find the
  // wrapper of the same name defined below, which would then call itself without end.
  void* f = lib ? dlsym(lib, name) : nullptr;
  if (!f) {
    // A null lib names the library, otherwise the function: "sealkit-pgp: GPGME cannot be used:
    // gpgme_new is missing."
    const std::string line = std::string("sealkit-pgp: GPGME cannot be used: ") +
                             (lib ? std::string(name) + " is missing" : std::string(library_name)) +
                             ".\n";
    // The outcome of the write changes nothing, since both paths end with the same code. _exit
    // runs no exit handlers or static destructors and flushes no stdio buffers, so the line goes
    // straight to descriptor 2.
    if (write(2, line.data(), line.size()) < 0) _exit(exit_other);
    _exit(exit_other);
  }
  return f;
}

}  // namespace

bool gpgme_library_usable(std::string& error) {
  if (library(&error)) return true;
  // The right side is built in full before the assignment, so the loader's own message can be read
  // from error and wrapped in the same statement.
  error = "GnuPG is not usable: " + std::string(library_name) + " cannot be loaded (" + error + ").";
  return false;
}

// params and args bring their own parentheses: gpgme_new becomes "auto gpgme_new(gpgme_ctx_t *
// ctx)->decltype(gpgme_new(ctx))". The return type thus comes from the header's declaration, and
// returning the call's result also works for void functions such as gpgme_data_release. The static
// real is looked up at the first call of each function and kept, so a missing function ends the
// program only when it is called.
#define SEALKIT_LAZY(name, params, args)                                           \
  auto name params->decltype(name args) {                                          \
    static const auto real = reinterpret_cast<decltype(&name)>(symbol(#name));     \
    return real args;                                                              \
  }

extern "C" {
// C linkage gives these definitions the very names the header declares, and parameters that differ
// from the header's do not compile. A GPGME function newly called elsewhere needs an entry here
// too.
SEALKIT_LAZY(gpg_err_code_from_errno, (int err), (err))
SEALKIT_LAZY(gpgme_check_version_internal, (const char* req_version, size_t offset_sig_validity),
             (req_version, offset_sig_validity))
SEALKIT_LAZY(gpgme_ctx_set_engine_info,
             (gpgme_ctx_t ctx, gpgme_protocol_t proto, const char* file_name, const char* home_dir),
             (ctx, proto, file_name, home_dir))
SEALKIT_LAZY(gpgme_data_identify, (gpgme_data_t dh, int reserved), (dh, reserved))
SEALKIT_LAZY(gpgme_data_new, (gpgme_data_t * r_dh), (r_dh))
SEALKIT_LAZY(gpgme_data_new_from_cbs, (gpgme_data_t * dh, gpgme_data_cbs_t cbs, void* handle),
             (dh, cbs, handle))
SEALKIT_LAZY(gpgme_data_new_from_fd, (gpgme_data_t * dh, int fd), (dh, fd))
SEALKIT_LAZY(gpgme_data_new_from_mem,
             (gpgme_data_t * r_dh, const char* buffer, size_t size, int copy),
             (r_dh, buffer, size, copy))
SEALKIT_LAZY(gpgme_data_release, (gpgme_data_t dh), (dh))
SEALKIT_LAZY(gpgme_data_set_flag, (gpgme_data_t dh, const char* name, const char* value),
             (dh, name, value))
SEALKIT_LAZY(gpgme_engine_check_version, (gpgme_protocol_t proto), (proto))
SEALKIT_LAZY(gpgme_get_engine_info, (gpgme_engine_info_t * engine_info), (engine_info))
SEALKIT_LAZY(gpgme_get_key, (gpgme_ctx_t ctx, const char* fpr, gpgme_key_t* r_key, int secret),
             (ctx, fpr, r_key, secret))
SEALKIT_LAZY(gpgme_io_writen, (int fd, const void* buffer, size_t count), (fd, buffer, count))
SEALKIT_LAZY(gpgme_key_unref, (gpgme_key_t key), (key))
SEALKIT_LAZY(gpgme_new, (gpgme_ctx_t * ctx), (ctx))
SEALKIT_LAZY(gpgme_op_decrypt_verify, (gpgme_ctx_t ctx, gpgme_data_t cipher, gpgme_data_t plain),
             (ctx, cipher, plain))
SEALKIT_LAZY(gpgme_op_delete_ext, (gpgme_ctx_t ctx, const gpgme_key_t key, unsigned int flags),
             (ctx, key, flags))
SEALKIT_LAZY(gpgme_op_export_keys,
             (gpgme_ctx_t ctx, gpgme_key_t keys[], gpgme_export_mode_t mode, gpgme_data_t keydata),
             (ctx, keys, mode, keydata))
SEALKIT_LAZY(gpgme_op_import, (gpgme_ctx_t ctx, gpgme_data_t keydata), (ctx, keydata))
SEALKIT_LAZY(gpgme_op_import_result, (gpgme_ctx_t ctx), (ctx))
SEALKIT_LAZY(gpgme_op_interact,
             (gpgme_ctx_t ctx, gpgme_key_t key, unsigned int flags, gpgme_interact_cb_t fnc,
              void* fnc_value, gpgme_data_t out),
             (ctx, key, flags, fnc, fnc_value, out))
SEALKIT_LAZY(gpgme_op_keylist_end, (gpgme_ctx_t ctx), (ctx))
SEALKIT_LAZY(gpgme_op_keylist_from_data_start, (gpgme_ctx_t ctx, gpgme_data_t data, int reserved),
             (ctx, data, reserved))
SEALKIT_LAZY(gpgme_op_keylist_next, (gpgme_ctx_t ctx, gpgme_key_t* r_key), (ctx, r_key))
SEALKIT_LAZY(gpgme_op_keylist_start, (gpgme_ctx_t ctx, const char* pattern, int secret_only),
             (ctx, pattern, secret_only))
SEALKIT_LAZY(gpgme_op_verify,
             (gpgme_ctx_t ctx, gpgme_data_t sig, gpgme_data_t signed_text, gpgme_data_t plaintext),
             (ctx, sig, signed_text, plaintext))
SEALKIT_LAZY(gpgme_op_verify_result, (gpgme_ctx_t ctx), (ctx))
SEALKIT_LAZY(gpgme_release, (gpgme_ctx_t ctx), (ctx))
SEALKIT_LAZY(gpgme_set_armor, (gpgme_ctx_t ctx, int yes), (ctx, yes))
SEALKIT_LAZY(gpgme_set_ctx_flag, (gpgme_ctx_t ctx, const char* name, const char* value),
             (ctx, name, value))
SEALKIT_LAZY(gpgme_set_global_flag, (const char* name, const char* value), (name, value))
SEALKIT_LAZY(gpgme_set_keylist_mode, (gpgme_ctx_t ctx, gpgme_keylist_mode_t mode), (ctx, mode))
SEALKIT_LAZY(gpgme_set_locale, (gpgme_ctx_t ctx, int category, const char* value),
             (ctx, category, value))
SEALKIT_LAZY(gpgme_set_passphrase_cb, (gpgme_ctx_t ctx, gpgme_passphrase_cb_t cb, void* hook_value),
             (ctx, cb, hook_value))
SEALKIT_LAZY(gpgme_set_pinentry_mode, (gpgme_ctx_t ctx, gpgme_pinentry_mode_t mode), (ctx, mode))
SEALKIT_LAZY(gpgme_set_protocol, (gpgme_ctx_t ctx, gpgme_protocol_t proto), (ctx, proto))
SEALKIT_LAZY(gpgme_set_status_cb, (gpgme_ctx_t c, gpgme_status_cb_t cb, void* hook_value),
             (c, cb, hook_value))
SEALKIT_LAZY(gpgme_strerror_r, (gpg_error_t err, char* buf, size_t buflen), (err, buf, buflen))
}

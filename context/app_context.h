// The application context: the record from which the shell builds the application, built from
// the configuration in this folder (turned into constant tables when the program is built).
#pragma once

#include "context/assets/asset_table.h"
#include "webshell/acl/policy.h"
#include "webshell/core/context.h"

namespace corvale {

// Builds the whole record from constants; `assets` is moved into it. Reads no file and no
// environment. A built-in value that does not parse (the build rejects such values already)
// throws std::runtime_error naming it; there is no partial result.
webshell::AppContext build_app_context(AssetTable assets);

// The context thread's work: build_app_context. A failure leaves as the exception, for the
// thread's owner to report.
webshell::AppContext context_thread_main(AssetTable assets);

// The scope that the link opener's open command receives (OPEN_URL_SCOPE).
webshell::acl::CommandScope open_url_scope();

}  // namespace corvale

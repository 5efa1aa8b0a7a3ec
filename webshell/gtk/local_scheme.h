// The local scheme on a WebKit web context: serves the embedded pages of an asset source on
// "app://localhost", with the completed content policy on every HTML answer.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "webshell/assets/assets.h"

namespace webshell::gtk {

// Registers "app" on the context, secure and CORS-enabled. The asset source must outlive the
// context. Every request is answered at once; none is left pending. No answer carries an
// Access-Control-Allow-Origin header.
void register_local_scheme(WebKitWebContext* context, const webshell::AssetSource* assets,
                           std::string content_policy);

}  // namespace webshell::gtk

// Writes the compiled pages as C++ constant data that defines corvale::embedded_asset_table().
#pragma once

#include <string>

#include "tools/assetgen/page_bundle.h"

namespace assetgen {

std::string table_source(const CompiledPages& pages);

}  // namespace assetgen

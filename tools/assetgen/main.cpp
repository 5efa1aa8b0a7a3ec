// assetgen: turns the pages folder into the C++ source of the embedded asset table.
//   assetgen --root DIR --out FILE [--hash-key 0x...] FILE...
// Each FILE lies under DIR; its key is "/" and its path relative to DIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/assetgen/page_bundle.h"
#include "tools/assetgen/table_source.h"

namespace {

// The hash key the table has been generated with so far; starting from it keeps the slots
// stable while the key set allows.
constexpr std::uint64_t kDefaultHashKey = 0xe207de9eb6020399ULL;

int die(const std::string& message) {
  std::fprintf(stderr, "assetgen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path root, out_path;
  std::uint64_t hash_key = kDefaultHashKey;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--root" || arg == "--out" || arg == "--hash-key") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--root") root = value;
      if (arg == "--out") out_path = value;
      if (arg == "--hash-key") hash_key = std::strtoull(value.c_str(), nullptr, 0);
    } else {
      inputs.emplace_back(arg);
    }
  }
  if (root.empty() || out_path.empty()) return die("usage: --root DIR --out FILE [FILE...]");

  std::vector<assetgen::PageFile> files;
  for (const fs::path& input : inputs) {
    const fs::path relative = fs::relative(input, root);
    if (relative.empty() || relative.native().starts_with("..")) {
      return die(input.string() + " is not inside " + root.string());
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) return die("cannot read " + input.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.push_back(assetgen::PageFile{"/" + relative.generic_string(), bytes.str()});
  }
  auto compiled = assetgen::compile_pages(std::move(files), hash_key);
  if (!compiled) return die(compiled.error().text);

  const fs::path temp = out_path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << assetgen::table_source(*compiled);
    if (!out) return die("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, out_path, ec);
  if (ec) return die("cannot write " + out_path.string() + ": " + ec.message());
  return 0;
}

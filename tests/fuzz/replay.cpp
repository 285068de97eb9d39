// A fuzz target's own code run on the inputs kept for it, as the fuzzer runs them, without
// the fuzzer: so that every build (g++ too, and the sanitizers' build) tries again each input
// a fuzz run ever failed on. A target says an input fails by ending the process (abort, or a
// sanitizer's report), so the program's exit code is the test's result.
//   fuzz_TARGET_replay FILE|FOLDER...   (a folder: every file in it, in name order)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path at = argv[i];
    if (fs::is_directory(at)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(at)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(at);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
      return 2;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // (Said first, so that an input that ends the process is named.)
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::fprintf(stderr, "replay: %zu inputs, none failed\n", inputs.size());
  return 0;
}

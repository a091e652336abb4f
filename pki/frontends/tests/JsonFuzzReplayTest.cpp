// The JSON fuzzer's seeds and the inputs it once failed on, replayed through the built library
// (bound by name from the PKI test environment's library folder) over the same kind of card.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "JsonFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"
#include "jvo_testkit/PkiEnvironment.h"

namespace json_fuzz_replay_test {

TEST(JsonFuzzReplay, SeedsAndFindsRunCleanly) {
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken("Fuzz", "87654321", "1234");
  env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  jvo_testkit::TempDir dir;
  const std::string certificate = json_fuzz::SeedCard(dir.path(), "Fuzz", "1234");
  const std::string library = env.LibraryFolder() + "/libjvopkijni.so";
  ASSERT_EQ(symlink(JVO_PKI_LIBRARY, library.c_str()), 0);
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  json_fuzz::Exports exports{reinterpret_cast<long (*)()>(dlsym(handle, "JVOpki_Initialize")),
                             reinterpret_cast<long (*)(const char*, char*, int*)>(dlsym(handle, "JVOpki_ProcessJSON")),
                             reinterpret_cast<long (*)(char*, int*)>(dlsym(handle, "JVOpki_GetError"))};
  ASSERT_TRUE(exports.initialize && exports.processJson && exports.getError);
  ASSERT_TRUE(json_fuzz::Start(exports, certificate));
  const size_t ran = jvo_testkit::ReplayFuzzInputs(
      {JVO_PKI_FRONTENDS_DIR "/fuzz/json-corpus", JVO_PKI_FRONTENDS_DIR "/tests/fuzz-crashes/json"}, json_fuzz::JsonFuzzOne);
  EXPECT_GT(ran, 10u);
  // The library stays loaded, as in the host: what its globals hold stays reachable.
}

}  // namespace json_fuzz_replay_test

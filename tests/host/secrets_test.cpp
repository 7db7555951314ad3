// The password after a run: whatever the run did with it (members that it
// decrypts, a member that needs its OEM form, a member it does not fit),
// afterwards neither the engine's state nor RunState holds it in any of its
// three code-page forms, nor the decryption keys it set, and no heap block
// was given back while still holding it. It never reaches the log or an
// extracted file.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/runstate.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "zip/engine.h"

using namespace memberfixture;

// The allocator interface of the sanitizer runtime the host tests link
// (declared here: GCC installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* block);
size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

// 0xE4 is a-umlaut in code page 1252 and something else in OEM 437/850, so
// the three forms differ.
const char kPassword[] = "Pellix\xE4-Geheim-4711";

struct FreeWatch {
  bool armed;
  std::vector<std::string>* secrets;
  int blocksStillHolding;
};
FreeWatch gFreeWatch;

bool Holds(const volatile char* bytes, size_t size, const std::string& secret) {
  if (secret.empty() || secret.size() > size) return false;
  for (size_t at = 0; at + secret.size() <= size; at++) {
    size_t i = 0;
    while (i < secret.size() && bytes[at + i] == secret[i]) i++;
    if (i == secret.size()) return true;
  }
  return false;
}

void OnMalloc(const volatile void*, size_t) {}

// Called by ASan before a block is freed, while its bytes are still there.
void OnFree(const volatile void* block) {
  if (!gFreeWatch.armed || !block || !__sanitizer_get_ownership(block)) return;
  const size_t size = __sanitizer_get_allocated_size(block);
  for (const std::string& secret : *gFreeWatch.secrets)
    if (Holds(static_cast<const volatile char*>(block), size, secret)) gFreeWatch.blocksStillHolding++;
}

std::vector<std::string> PasswordForms() {
  char oem[sizeof kPassword], fromOem[sizeof kPassword];
  AnsiTextToOem(kPassword, oem);
  OemTextToAnsi(kPassword, fromOem);
  return {kPassword, oem, fromOem};
}

struct SecretCase {
  const char* name;
  const char* encryptedWith;  // "typed", "oem" or another password
  bool extracted;
};

class SecretTest : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretTest, PasswordIsGoneAfterTheRun) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(hooked);
  std::vector<std::string> forms = PasswordForms();
  ASSERT_NE(forms[0], forms[1]);

  const std::string key = StrSame(GetParam().encryptedWith, "typed") == 0 ? forms[0]
                          : StrSame(GetParam().encryptedWith, "oem") == 0 ? forms[1]
                                                                          : GetParam().encryptedWith;
  ZipLayout layout;
  MemberLayout stored;
  stored.name = "stored.txt";
  stored.data = "stored member, sealed";
  stored.password = key;
  MemberLayout deflated = stored;
  deflated.name = "deflated.txt";
  deflated.method = 8;
  deflated.data = std::string(70000, 'd');  // more than one input block
  layout.members = {stored, deflated};

  ResetUi();
  Questions().typedPassword = kPassword;
  Destination destination;
  std::unique_ptr<Engine> parts(new Engine);
  gFreeWatch = {true, &forms, 0};
  const std::string log = RunEngineOn(BuildZip(layout).bytes, nullptr, nullptr, parts.get());
  gFreeWatch.armed = false;

  EXPECT_EQ(Questions().passwordAsked, 1);
  const auto tree = destination.Tree();
  EXPECT_EQ(tree.size(), GetParam().extracted ? 2u : 0u) << log;

  EXPECT_EQ(parts->cipher.keys[0] | parts->cipher.keys[1] | parts->cipher.keys[2], 0u)
      << "the keys decrypt as well as the password";
  const char zeros[sizeof gRun.password] = {};
  EXPECT_EQ(memcmp(gRun.password, zeros, sizeof zeros), 0);
  for (const std::string& form : forms) {
    SCOPED_TRACE(testing::PrintToString(form));
    EXPECT_FALSE(Holds(reinterpret_cast<const char*>(parts.get()), sizeof(Engine), form));
    EXPECT_FALSE(Holds(reinterpret_cast<const char*>(&gRun), sizeof gRun, form));
    EXPECT_EQ(log.find(form), std::string::npos);
    for (const auto& file : tree) {
      EXPECT_EQ(file.first.find(form), std::string::npos);
      EXPECT_EQ(file.second.find(form), std::string::npos);
    }
  }
  EXPECT_EQ(gFreeWatch.blocksStillHolding, 0) << "heap blocks freed with the password in them";
}

INSTANTIATE_TEST_SUITE_P(Runs, SecretTest,
                         ::testing::Values(SecretCase{"Fits", "typed", true},
                                           SecretCase{"FitsInItsOemForm", "oem", true},
                                           SecretCase{"DoesNotFit", "another password", false}),
                         [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

}  // namespace

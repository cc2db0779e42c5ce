#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/TempFolder.h"
#include "tests/support/WebTestSupport.h"
#include "web/FileStore.h"

namespace {

namespace fs = std::filesystem;

std::string StoredBytes(const web::FileStore& store, const web::StoredFile& file) {
  return std::string(reinterpret_cast<const char*>(store.Data(file)), file.length);
}

// Every file of the newer interface's asset folder is in the store as one
// gzip member that gzip itself restores, with its own name and no time stamp.
TEST(BuiltInStores, NewerSetHoldsEveryAssetCompressed) {
  const web::FileStore& store = web::BuiltInGzipStore();
  const fs::path root = fs::path(TRAVOX_WEB_ASSETS) / "modern";
  TempFolder scratch;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    ++files;
    const std::string name = fs::relative(entry.path(), root).generic_string() + ".gz";
    const web::StoredFile* file = store.Find(name);
    ASSERT_NE(file, nullptr) << name;
    const std::string member = StoredBytes(store, *file);
    ASSERT_GT(member.size(), 18u);
    EXPECT_EQ(member.substr(0, 4), std::string("\x1f\x8b\x08\x08", 4)) << name << ": deflate with a file name";
    EXPECT_EQ(member.substr(4, 4), std::string(4, '\0')) << name << ": no time stamp";
    EXPECT_EQ(member[8], '\x02') << name << ": maximum compression";
    EXPECT_EQ(member.substr(10, entry.path().filename().string().size() + 1), entry.path().filename().string() + '\0');
    TempFolder::Write(scratch / "member.gz", member);
    EXPECT_EQ(webtest::Run("gzip -dc '" + (scratch / "member.gz") + "'"), TempFolder::Read(entry.path())) << name;
  }
  // With the page description, which the build makes from the parameter tree.
  EXPECT_NE(store.Find("layout.json.gz"), nullptr);
  EXPECT_EQ(store.count, files + 1);
  EXPECT_GT(files, 0u);
}

TEST(BuiltInStores, ClassicSetHoldsEveryAssetAsItIs) {
  const web::FileStore& store = web::BuiltInClassicStore();
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TRAVOX_WEB_ASSETS) / "classic")) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    ++files;
    const web::StoredFile* file = store.Find(entry.path().filename().string());
    ASSERT_NE(file, nullptr) << entry.path();
    EXPECT_EQ(StoredBytes(store, *file), TempFolder::Read(entry.path()));
  }
  // And jQuery, fetched from its package rather than kept with the assets.
  const web::StoredFile* jquery = store.Find("jquery-1.8.3.min.js");
  ASSERT_NE(jquery, nullptr);
  const std::string library = StoredBytes(store, *jquery);
  EXPECT_EQ(library, TempFolder::Read(TRAVOX_JQUERY));
  EXPECT_EQ(library.rfind("/*!\n * jQuery JavaScript Library v1.8.3\n", 0), 0u);
  EXPECT_EQ(store.count, files + 1);
  EXPECT_GT(files, 0u);
  // Consecutive, in name order.
  for (size_t i = 1; i < store.count; ++i) {
    EXPECT_EQ(store.files[i].offset, store.files[i - 1].offset + store.files[i - 1].length);
    EXPECT_LT(std::string(store.files[i - 1].name), std::string(store.files[i].name));
  }
}

}  // namespace

#include "tables/HelpTextTable.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

std::string Sha256Hex(const std::string& text) {
  std::string digest;
  CryptoPP::SHA256 hash;
  CryptoPP::StringSource source(
      text, true, new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
  return digest;
}

class HelpTexts : public testing::Test {
 protected:
  // About 130 KB: kept off the stack, as the web server keeps it.
  std::unique_ptr<HelpTextTable> table_ = std::make_unique<HelpTextTable>();
};

TEST_F(HelpTexts, WebServerPortTextByteForByte) {
  EXPECT_STREQ(table_->Text(525),
               "Web interface port number.\n\nThe port number at which the web interface can be reached. To access "
               "it, go to http://ip_address_of_pc:port/\n\nSo for example, on a local pc with the web host "
               "configured at port 8080 you can use http://127.0.0.1:8080/ .");
  EXPECT_TRUE(table_->ShowOnWeb(525));
  EXPECT_EQ(table_->PublishedText(525), table_->Text(525));
}

// The longest text, with double quotes, backslashes (one doubled) and HTML
// references that must all arrive unchanged.
TEST_F(HelpTexts, ProgramServiceTextByteForByte) {
  const std::string text = table_->Text(9041);
  EXPECT_EQ(text.size(), 10657u);
  EXPECT_EQ(Sha256Hex(text), "c8c0576934f95f3a036eb0d900f023a59a76e80d40ab05274788e0cfb828da2c");
  EXPECT_EQ(text.rfind("The Program Service text (8 characters)\n\nAccording to the original RDS", 0), 0u);
  EXPECT_NE(text.find(" \\R\"C:\\Filename.txt\"     Reads raw"), std::string::npos);
  EXPECT_NE(text.find("\\:, \\/ and \\\\.\n\n"), std::string::npos);
  const std::string end = "Example:   &nbsp;&nbsp;\\&lt;POWER!\\&gt;";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_TRUE(table_->ShowOnWeb(9041));
}

TEST_F(HelpTexts, WhatIsPublishedAndWhatIsNot) {
  struct Case {
    int id;
    bool hasText;
    bool flag;
  };
  const Case cases[] = {
      {0, false, false},      // never assigned
      {-1, false, false},     // layout element
      {14649, false, false},  // the id count
      {127, true, true},      // first alternative frequency
      {128, false, false},
      {136, false, true},  // flag without text: nothing to publish
      {151, false, false},
      {524, true, false},  // web server switch: text kept, never published
      {525, true, true},
      {5915, true, false},
      {11078, false, true},  // software version: flag without text
      {11442, true, false},
      {11734, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_NE(table_->Text(c.id), nullptr);
    EXPECT_EQ(table_->Text(c.id)[0] != '\0', c.hasText);
    EXPECT_EQ(table_->ShowOnWeb(c.id), c.flag);
    EXPECT_EQ(table_->PublishedText(c.id) != nullptr, c.hasText && c.flag);
  }
}

TEST_F(HelpTexts, TextsAreSharedConstants) {
  // Same text, same constant; every id without help points at one empty string.
  EXPECT_EQ(table_->Text(5915), table_->Text(6516));
  EXPECT_EQ(table_->Text(0), table_->Text(128));
  EXPECT_EQ(table_->Text(0), table_->Text(-1));
  EXPECT_EQ(table_->Text(0), table_->Text(11078));

  int withText = 0;
  int published = 0;
  std::set<const char*> pointers;
  std::set<std::string> texts;
  for (int id = 0; id < HelpTextTable::kIdCount; ++id) {
    const char* text = table_->Text(id);
    if (text[0] == '\0') continue;
    ++withText;
    published += table_->ShowOnWeb(id);
    pointers.insert(text);
    texts.insert(text);
    for (const char* p = text; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "id " << id << " byte " << int(c);
    }
  }
  EXPECT_EQ(withText, 96);
  EXPECT_EQ(published, 33);
  EXPECT_EQ(texts.size(), 95u);
  EXPECT_EQ(pointers.size(), texts.size());
}

TEST_F(HelpTexts, TextsKeepTheirMarkupAndLineBreaks) {
  const std::string tilt = table_->Text(10167);
  EXPECT_EQ(tilt.substr(tilt.size() - 3), ":\n\n");
  EXPECT_NE(std::string(table_->Text(153)).find("&ldquo;FM Options &gt; Stereo Generator"), std::string::npos);
  EXPECT_NE(std::string(table_->Text(10174)).find("<ul class=\"c13 lst-kix_list_25-0 start\"><li class=\"c7 c18\">Sine"),
            std::string::npos);
  EXPECT_NE(std::string(table_->Text(5349)).find("(We say \"make it hard\" because"), std::string::npos);
  // Of each EON list only the first entry has help.
  for (int first : {6391, 6403, 6415, 6427, 6439, 6451, 6463, 6475, 6487}) {
    EXPECT_NE(table_->Text(first)[0], '\0') << first;
    for (int id = first + 1; id < first + 12; ++id) EXPECT_EQ(table_->Text(id)[0], '\0') << id;
  }
}

}  // namespace

/*
 * Asks a running server for files by path and compares the whole reply, head and body, with an
 * exact string. A test writes what it needs into the working or log folder, calls Start, then
 * sends its paths. That order matters for the ".web" folder, which counts only if it exists when
 * the server starts. Expected bodies come from the stores or from what the test wrote itself. A
 * path that yields no file can end as a refusal, a 404 page, an empty body or a page with a
 * message, depending on the route, so the cases keep these apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/web/ServerFixture.h"

namespace {

class FileServingTest : public ServerFixture {
 protected:
  // The stored bytes as they are, still compressed, so a test compares what went over the wire
  // without unpacking it.
  std::string Gz(const char* name) { return Stored(web::TestGzipStore(), name); }
  std::string Classic(const char* name) { return Stored(web::TestClassicStore(), name); }

  // The reply is the complete text, head included; an empty string means the server sends nothing
  // at all.
  struct Case {
    std::string path;
    std::string reply;
  };
  // EXPECT rather than ASSERT, so one wrong reply does not hide the cases after it; the path is
  // printed because all cases share this line.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Get(c.path), c.reply) << c.path;
  }
};

const std::string kHtml = "text/html; charset=UTF-8";
const std::string kScript = "application/javascript; charset=UTF-8";
// Differs from kDiskMissing only in its last words, which tell whether the store or the working
// folder was searched.
const std::string kStoredMissing =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=UTF-8\r\n\r\nRequested file not found inside Travox binary!";
const std::string kDiskMissing =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=UTF-8\r\n\r\nRequested file not found inside Travox "
    "subdirectory!";

// OkHead's third argument is true where a plain name is answered with a compressed member.
// "/favicon.ico.gz" names the member directly and goes without it. The last three paths pass the
// check on endings and fail only in the lookup, hence 404 and not a refusal; "/Index.html" shows
// that the lookup minds case.
TEST_F(FileServingTest, NewerInterfaceFilesComeCompressedFromTheStore) {
  Start();
  const std::string index = OkHead(kHtml, true, true) + Gz("index.html.gz");
  Check({
      {"/", index},
      {"/modern/", index},
      {"/modern/settings", index},  // any name without a dot is the page
      {"/settings", index},
      {"/index.html", index},
      {"/js/app.js", OkHead(kScript, true, true) + Gz("js/app.js.gz")},
      {"/modern/js/app.js", OkHead(kScript, true, true) + Gz("js/app.js.gz")},
      {"/css/styles.css", OkHead("text/css", true, true) + Gz("css/styles.css.gz")},
      {"/fonts/icons.woff2", OkHead("application/font-woff2", true, true) + Gz("fonts/icons.woff2.gz")},
      {"/favicon.ico", OkHead("image/x-icon", true, true) + Gz("favicon.ico.gz")},
      // A stored name asked for with its ".gz": the member itself, as an icon.
      {"/favicon.ico.gz", OkHead("image/x-icon", true) + Gz("favicon.ico.gz")},
      {"/missing.css", kStoredMissing},
      {"/Index.html", kStoredMissing},
      {"/modern/style.less", kStoredMissing},
  });
}

// Several of these names end well, such as "/modern/../x.js" and "//etc/passwd.html", so their
// refusal must come from the dots, the empty folder name or the backslash. "%2e%2e" is refused
// like the plain dots.
TEST_F(FileServingTest, NamesWithoutAKnownEndingOrLeavingTheirFolderAreRefused) {
  Start();
  Check({
      {"/modern/tool.exe", kRefused},
      {"/readme.txt", kRefused},
      {"/app.css?v=2", kRefused},  // the query hides the ending
      {"/index.html?x=1", kRefused},
      {"/.js", kRefused},
      {"/modern/../x", kRefused},
      {"/modern/../x.js", kRefused},
      {"/css/%2e%2e/x.css", kRefused},
      {"/css\\x.css", kRefused},
      {"/favicon.ico/../../x", kRefused},
      {"//etc/passwd.html", kRefused},
      {"/html/readme.txt", kRefused},
      {"/html/../secret.html", kRefused},
      {"/html//etc/x.html", kRefused},
      {"/image/%2e%2e/x.png", kRefused},
      {"/varkelimages/../x.png", kRefused},
  });
}

// A missing file is no 404 here: the head is chosen before the lookup matters, so
// "/image/none.png" gets the PNG head for its 'g' and an empty body. Where the last character
// chooses no head either, as the '1' of "?1", the reply is empty.
TEST_F(FileServingTest, ClassicStoreFilesTakeTheirHeadFromThePathsLastCharacter) {
  Start();
  Check({
      {"/image/web__s.gif", OkHead("image/gif", true) + Classic("web__s.gif")},
      {"/image/tarnwell.png", OkHead("image/png", true) + Classic("tarnwell.png")},
      {"/image/varkel.js", OkHead(kScript, true) + Classic("varkel.js")},
      {"/files/varkel.js", OkHead(kScript, true) + Classic("varkel.js")},
      {"/files/about.html", OkHead(kHtml, true) + Classic("about.html")},
      {"/files/favicon.ico", Classic("favicon.ico")},  // no head for other endings
      {"/image/x.css", OkHead(kScript, true)},          // 's', and no such file
      {"/image/none.png", OkHead("image/png", true)},
      {"/image/WEB__S.GIF", ""},  // 'F' chooses no head, and no stored name matches
      {"/image/web__s.gif?1", ""},
      {"/image/", kNotFound},
      {"/files/", kNotFound},
      {"/Image/web__s.gif", kRefused},  // not this route: a name of the root route with no known ending
  });
}

TEST_F(FileServingTest, WorkingFolderFilesUnderHtml) {
  std::string page = "<html>";
  for (int i = 0; i < 300; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
  page += "</html>\n";
  // The page comes to 4704 bytes, four full blocks and a part of a fifth, so both a full and a
  // short read are covered.
  ASSERT_GT(page.size(), 3000u);  // several blocks of 1024
  TempFolder::Write(work_ / "page.html", page);
  TempFolder::Write(work_ / "index.html", "working folder index");
  ::mkdir((work_ / "Varkel").c_str(), 0755);
  TempFolder::Write(work_ / "Varkel/white.html", "<html><body bgcolor=#FFFFFF></body></html>");
  TempFolder secrets;
  TempFolder::Write(secrets / "secret.html", "secret");
  // The link itself has a known ending and lies in the served folder; only its target is outside,
  // so the refusal depends on where the link leads.
  ASSERT_EQ(::symlink((secrets / "secret.html").c_str(), (work_ / "link.html").c_str()), 0);
  ::mkdir((work_ / "folder.html").c_str(), 0755);
  Start();
  Check({
      {"/html/page.html", OkHead(kHtml, true) + page},
      {"/html/", OkHead(kHtml, true) + "working folder index"},
      {"/html/Varkel/white.html", OkHead(kHtml, true) + "<html><body bgcolor=#FFFFFF></body></html>"},
      {"/html/none.html", kDiskMissing},
      {"/html/folder.html", kDiskMissing},
      {"/html/link.html", kRefused},  // a link out of the folder
  });
}

TEST_F(FileServingTest, DeveloperImagesComeFromTheirFolder) {
  ::mkdir((work_ / "varkelimages").c_str(), 0755);
  // The length is given because the data ends in two zero bytes; without it the string would stop
  // after 8 of the 10.
  TempFolder::Write(work_ / "varkelimages/a.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  Start();
  Check({
      {"/varkelimages/a.png", OkHead("image/png", true) + std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"/varkelimages/none.png", OkHead("image/png", true)},
      {"/varkelimages/", kNotFound},
  });
}

// A file found in ".web" is sent uncompressed, so its head lacks the third flag. A name absent
// there falls back to the store, but a link leading out is refused.
TEST_F(FileServingTest, TheWebFolderStandsInForStoredFiles) {
  ::mkdir((work_ / ".web").c_str(), 0755);
  ::mkdir((work_ / ".web/css").c_str(), 0755);
  const std::string sheet(3000, 'c');
  TempFolder::Write(work_ / ".web/index.html", "plain index");
  TempFolder::Write(work_ / ".web/css/styles.css", sheet);
  TempFolder outside;
  TempFolder::Write(outside / "x.js", "outside");
  ASSERT_EQ(::symlink((outside / "x.js").c_str(), (work_ / ".web/x.js").c_str()), 0);
  Start();
  Check({
      {"/", OkHead(kHtml, true) + "plain index"},
      {"/css/styles.css", OkHead("text/css", true) + sheet},
      {"/js/app.js", OkHead(kScript, true, true) + Gz("js/app.js.gz")},  // not in the folder: the store
      {"/x.js", kRefused},
  });
}

TEST_F(FileServingTest, AWebFolderMadeAfterTheStartIsNotUsed) {
  Start();
  ::mkdir((work_ / ".web").c_str(), 0755);
  TempFolder::Write(work_ / ".web/index.html", "plain index");
  EXPECT_EQ(Get("/"), OkHead(kHtml, true, true) + Gz("index.html.gz"));
  // The old server must be gone before the next Start; the new one then finds the folder that its
  // predecessor ignored.
  server_.reset();
  Start();
  EXPECT_EQ(Get("/"), OkHead(kHtml, true) + "plain index");
}

TEST_F(FileServingTest, LogListShowsTheProgramsFilesNewestFirst) {
  // Written out of date order, 05 before 04, so the expected list can only come from sorting the
  // names downwards, not from the files' times.
  for (const char* name : {"travox_2024-03-05_03-00-02.log", "travox_2024-03-04_03-00-01.log",
                           "travox_2024-03-06_03-00-00.log", "other.log"}) {
    TempFolder::Write(logs_ / name, "x\n");
  }
  ::mkdir((logs_ / "travox_old").c_str(), 0755);
  // Heads the list because '<' sorts above the digit '2'; it also shows that names are escaped in
  // both the link and its text.
  TempFolder::Write(logs_ / "travox_<b>.log", "x\n");
  Start();
  EXPECT_EQ(Get("/log/"), OkHead(kHtml, false) +
                              "Travox log files:<BR/>\n<BR/>\n"
                              "<a href=\"travox_&lt;b&gt;.log\">travox_&lt;b&gt;.log</a><BR/>\n"
                              "<a href=\"travox_2024-03-06_03-00-00.log\">travox_2024-03-06_03-00-00.log</a><BR/>\n"
                              "<a href=\"travox_2024-03-05_03-00-02.log\">travox_2024-03-05_03-00-02.log</a><BR/>\n"
                              "<a href=\"travox_2024-03-04_03-00-01.log\">travox_2024-03-04_03-00-01.log</a><BR/>\n"
                              "<BR/>\nEnd of list.<BR/>");
  EXPECT_EQ(Get("/instance3/log/"), Get("/log/"));
  // The folder is changed while the server runs and the next request already follows it. One that
  // does not exist gives an empty list, not an error.
  model_.SetLogFolder(work_ / "none");
  EXPECT_EQ(Get("/log/"), OkHead(kHtml, false) + "Travox log files:<BR/>\n<BR/>\n<BR/>\nEnd of list.<BR/>");
}

TEST_F(FileServingTest, LogFileLinesAreColouredByLevelAndEscaped) {
  const std::string stamp = "2024-03-04 03:00:01.123 ";
  const std::string longLine(600, 'L');
  // Covers a CR LF ending, two empty lines that leave no trace in the page, and a last line
  // without an end, which is not shown. The long line comes out as 256, 256 and 86 characters, 598
  // of its 600, as one is passed over after each full piece.
  TempFolder::Write(logs_ / "travox_a.log",
                    stamp + " warning: Stream lost\r\n" + stamp + "    info: RDS text <script>x</script>\n\n\n" +
                        "-- marker\n" + longLine + "\n" + "short\n" + stamp + "critical: last line without end");
  Start();
  const std::string font = "<font color=\"";
  EXPECT_EQ(Get("/log/travox_a.log"),
            OkHead(kHtml, false) + "Log file <b>travox_a.log</b><BR/>\n<BR/><tt>\n" +
                font + "#DF6F00\">" + stamp + " warning: Stream lost</font><BR/>\n" +
                font + "#009F00\">" + stamp + "    info: RDS text &lt;script&gt;x&lt;/script&gt;</font><BR/>\n" +
                font + "#000000\"><b>-- marker</b></font><BR/>\n" +
                // 600 characters: 1-256, 258-513, 515-600.
                font + "#0000FF\">" + std::string(256, 'L') + "</font><BR/>\n" +
                font + "#0000FF\">" + std::string(256, 'L') + "</font><BR/>\n" +
                font + "#0000FF\">" + std::string(86, 'L') + "</font><BR/>\n" +
                font + "#0000FF\">short</font><BR/>\n" + "<BR/>\nEnd of file.<BR/>");
}

TEST_F(FileServingTest, MissingAndRefusedLogFiles) {
  Start();
  // A missing log still gets the ordinary OK head; the message stands in the page, which then
  // stops without the end-of-file line.
  EXPECT_EQ(Get("/log/travox_nothing.log"),
            OkHead(kHtml, false) + "Log file <b>travox_nothing.log</b><BR/>\n<BR/><tt>\n" +
                "<font color=#FF0000><b>File not found</b></font> - travox_nothing.log<BR/>\n");
  for (const char* path : {"/log/../x.log", "/log//etc/passwd", "/log/a%2f..%2fx", "/log/a\\b"}) {
    EXPECT_EQ(Get(path), kRefused) << path;
  }
  TempFolder outside;
  TempFolder::Write(outside / "x.log", "secret\n");
  // The link's name looks like any log of the program, so the checks on names alone would let it
  // through.
  ASSERT_EQ(::symlink((outside / "x.log").c_str(), (logs_ / "travox_link.log").c_str()), 0);
  EXPECT_EQ(Get("/log/travox_link.log"), kRefused);
}

}  // namespace

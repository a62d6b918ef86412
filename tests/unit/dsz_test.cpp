/*
 * Checks how the lines of a DSZ control file, and the command-line argument that names such a file
 * or one single file, become entries with a directory, a name, a path and a line number. Table
 * tests cover the text functions first; where results depend on the path rules, these are an
 * argument, so Windows and POSIX rows run on either kind of host. The fixture tests then write
 * real files into a scratch directory and go through findDSZ, parseDSZ and loadTaggedFiles under
 * the host's own rules. Error texts are compared word for word, or by prefix where the system
 * supplies the rest, so rewording a message means changing it here too.
 */
#include "dsz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testdir.h"

namespace drovlin {
namespace {

using paths::Rules;
// Short names keep the table rows readable. P is also compared with paths::nativeRules() where a
// test needs a POSIX host.
constexpr Rules W = Rules::windows;
constexpr Rules P = Rules::posix;

// Serves failure messages only. Anything that is not W prints as "posix", which is enough while W
// and P are the two values in the rows.
std::string_view name(Rules rules) { return rules == W ? "windows" : "posix"; }

// One input line with all three expected parts. Path is listed on its own because it is not always
// Dir joined to Name as text: for "A.ZIP" the directory is "." but the path stays "A.ZIP". The
// views point at string literals, so a row owns nothing.
struct LineRow {
  Rules rules;
  std::string_view line;
  std::string_view dir;
  std::string_view name;
  std::string_view path;
};

TEST(DSZ, ResolveCTLLine) {
  // Blanks inside a name depend on the reading. The drive split rebuilds the name from words, so a
  // run of blanks and tabs between MY and DOC.TXT shrinks to one blank, while "/files  my
  // doc.txt" is taken as a whole and keeps its double blanks.
  const LineRow rows[] = {
      {W, R"(C:\FILES\A.ZIP)", R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      {W, "C:/FILES/A.ZIP", R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      {W, R"(C:\FILES A.ZIP)", R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      {W, "C:\\FILES    MY \t  DOC.TXT", R"(C:\FILES)", "MY DOC.TXT", R"(C:\FILES\MY DOC.TXT)"},
      {W, R"(C:\MY FILES\A B.ZIP)", R"(C:\MY FILES)", "A B.ZIP", R"(C:\MY FILES\A B.ZIP)"},
      {W, R"("C:\MY FILES\A B.ZIP")", R"(C:\MY FILES)", "A B.ZIP", R"(C:\MY FILES\A B.ZIP)"},
      {W, R"("C:\MY FILES" "A B.ZIP")", R"(C:\MY FILES)", "A B.ZIP", R"(C:\MY FILES\A B.ZIP)"},
      {W, R"("C:\MY FILES" A.ZIP)", R"(C:\MY FILES)", "A.ZIP", R"(C:\MY FILES\A.ZIP)"},
      {W, "A.ZIP", ".", "A.ZIP", "A.ZIP"},
      {W, R"(..\FILES\A.ZIP)", R"(..\FILES)", "A.ZIP", R"(..\FILES\A.ZIP)"},
      // A drive with one level: the root is the directory, or a blank splits.
      {W, R"(C:\A.ZIP)", R"(C:\)", "A.ZIP", R"(C:\A.ZIP)"},
      {W, R"(C:\MY FILE.ZIP)", R"(C:\MY)", "FILE.ZIP", R"(C:\MY\FILE.ZIP)"},
      {W, R"("C:\MY FILE.ZIP")", R"(C:\MY)", "FILE.ZIP", R"(C:\MY\FILE.ZIP)"},
      {W, R"(C:/FILES A.ZIP)", R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      {W, R"(\\srv\share\dl\A.ZIP)", R"(\\srv\share\dl)", "A.ZIP", R"(\\srv\share\dl\A.ZIP)"},
      {W, R"(\FILES\A B.ZIP)", R"(\FILES)", "A B.ZIP", R"(\FILES\A B.ZIP)"},
      {W, R"(C:\FILES\.\X\..\A.ZIP)", R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      // An apostrophe opens a quote once a blank comes before it.
      {W, R"(C:\MY DIR\JOHN'S.ZIP)", R"(C:\MY)", R"(DIR\JOHNS.ZIP)", R"(C:\MY\DIR\JOHNS.ZIP)"},
      {W, R"(C:\FILES\JOHN'S.ZIP)", R"(C:\FILES)", "JOHN'S.ZIP", R"(C:\FILES\JOHN'S.ZIP)"},
      {W, R"('C:\MY FILES\A B.ZIP')", R"(C:\MY FILES)", "A B.ZIP", R"(C:\MY FILES\A B.ZIP)"},
      // The first word decides nothing here: only directives are skipped, by the parser.
      {W, R"(Send C:\FILES\A.ZIP)", R"(Send C:\FILES)", "A.ZIP", R"(Send C:\FILES\A.ZIP)"},
      // Only ASCII blanks, tabs and CRs are trimmed: other blanks belong to the name.
      {W, "  \tC:\\FILES\\A.ZIP \t\r", R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      {W, "C:\\FILES\\A.ZIP\u3000", R"(C:\FILES)", "A.ZIP\u3000", "C:\\FILES\\A.ZIP\u3000"},
      {W, "\u00a0C:\\FILES\\A.ZIP", "\u00a0C:\\FILES", "A.ZIP", "\u00a0C:\\FILES\\A.ZIP"},
      // The first character of a drive is not checked to be a letter.
      {W, "\u00e9:\\FILES A.ZIP", "\u00e9:\\FILES", "A.ZIP", "\u00e9:\\FILES\\A.ZIP"},

      {P, "/files/a.zip", "/files", "a.zip", "/files/a.zip"},
      {P, "/my files/a b.zip", "/my files", "a b.zip", "/my files/a b.zip"},
      {P, R"("/my files/a b.zip")", "/my files", "a b.zip", "/my files/a b.zip"},
      {P, R"("/my files" "a b.zip")", "/my files", "a b.zip", "/my files/a b.zip"},
      {P, R"("/my files" a.zip)", "/my files", "a.zip", "/my files/a.zip"},
      {P, "a.zip", ".", "a.zip", "a.zip"},
      {P, "../files/a.zip", "../files", "a.zip", "../files/a.zip"},
      {P, "/files  my  doc.txt", "/", "files  my  doc.txt", "/files  my  doc.txt"},
      {P, "/my dir/john's.zip", "/my", "dir/johns.zip", "/my/dir/johns.zip"},
      {P, "/files/john's.zip", "/files", "john's.zip", "/files/john's.zip"},
      {P, "send /files/a.zip", "send /files", "a.zip", "send /files/a.zip"},
      {P, "/files/a.zip\u00a0 ", "/files", "a.zip\u00a0", "/files/a.zip\u00a0"},
      // No drive forms: backslashes and drives are ordinary characters.
      {P, R"(C:\FILES A.ZIP)", ".", R"(C:\FILES A.ZIP)", R"(C:\FILES A.ZIP)"},
      {P, "C:/FILES/A.ZIP", "C:/FILES", "A.ZIP", "C:/FILES/A.ZIP"},
  };
  for (const LineRow& r : rows) {
    auto got = resolveCTLLine(r.rules, r.line);
    // The checks below dereference got, so a row without a value must end the test here.
    ASSERT_TRUE(got.has_value()) << name(r.rules) << " \"" << r.line
                                 << "\": " << got.error().text();
    EXPECT_EQ(got->Dir, r.dir) << name(r.rules) << " Dir of \"" << r.line << "\"";
    EXPECT_EQ(got->Name, r.name) << name(r.rules) << " Name of \"" << r.line << "\"";
    EXPECT_EQ(got->Path, r.path) << name(r.rules) << " Path of \"" << r.line << "\"";
    // The resolver sees one text and not its place in a file, so it leaves the number at 0. The
    // callers fill it in: the parser with the line's number, the single-file mode with 1.
    EXPECT_EQ(got->Line, 0) << name(r.rules) << " \"" << r.line << "\"";
  }
}

// Nothing but blanks and quotes is an error under both rules, and so is a lone quote that is never
// closed. The message carries no file or line; parseDSZData puts those in front, as in "DSZ.CTL:2:
// empty path".
TEST(DSZ, ResolveCTLLineEmptyPath) {
  const std::string_view lines[] = {"", " \t ", R"("")", R"(")", R"("  ")", "''"};
  for (Rules rules : {W, P}) {
    for (std::string_view line : lines) {
      auto got = resolveCTLLine(rules, line);
      // The streamed got->Path is evaluated only when the assertion fails, which is exactly when a
      // value exists.
      ASSERT_FALSE(got.has_value()) << name(rules) << " \"" << line << "\" gave " << got->Path;
      EXPECT_EQ(got.error().text(), "empty path") << name(rules) << " \"" << line << "\"";
    }
  }
}

// Under Windows rules a full path starts with a separator, or with a drive, a colon and a
// separator followed by at least one more separator. C:\A.ZIP has just one level and gives false,
// which is no error: resolveCTLLine still accepts it by another reading. Quotes are not removed
// first, so a quoted path gives false as well. Under POSIX rules a leading slash is enough, even
// alone.
TEST(DSZ, IsFullFilePath) {
  const struct {
    Rules rules;
    std::string_view s;
    bool want;
  } rows[] = {
      {W, R"(\FILES\A.ZIP)", true},
      {W, "/FILES/A.ZIP", true},
      {W, R"(\\srv\share\A.ZIP)", true},
      {W, R"(C:\FILES\A.ZIP)", true},
      {W, "C:/FILES/A.ZIP", true},
      {W, R"(C:\FILES/A.ZIP)", true},
      {W, R"(1:\FILES\A.ZIP)", true},
      {W, R"(C:\A.ZIP)", false},
      {W, R"(C:\)", false},
      {W, R"(C:FILES\A.ZIP)", false},
      {W, R"(FILES\A.ZIP)", false},
      {W, R"("C:\FILES\A.ZIP")", false},
      {W, "", false},
      {P, "/files/a.zip", true},
      {P, "/", true},
      {P, R"(\files\a.zip)", false},
      {P, R"(C:\FILES\A.ZIP)", false},
      {P, "C:/FILES/A.ZIP", false},
      {P, "", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(isFullFilePath(r.rules, r.s), r.want) << name(r.rules) << " \"" << r.s << "\"";
  }
}

// The split needs Windows rules, a drive with a separator after the colon, no further separator
// and a blank. For "C:/FILES  A  B.ZIP" in quotes, the quotes come off, the slash becomes a
// backslash, the first blank ends the directory C:\FILES, and the remaining words join with single
// blanks into A B.ZIP.
TEST(DSZ, SplitDriveDirAndName) {
  const struct {
    Rules rules;
    std::string_view s;
    bool applies;
    std::string_view dir, name, path;
  } rows[] = {
      {W, R"(C:\FILES A.ZIP)", true, R"(C:\FILES)", "A.ZIP", R"(C:\FILES\A.ZIP)"},
      {W, R"("C:/FILES  A  B.ZIP")", true, R"(C:\FILES)", "A B.ZIP", R"(C:\FILES\A B.ZIP)"},
      {W, R"(C:\A.ZIP)", false, "", "", ""},
      {W, R"(C:\)", false, "", "", ""},
      {W, R"(C:\FILES\A B.ZIP)", false, "", "", ""},
      {W, R"(C:FILES A.ZIP)", false, "", "", ""},
      {P, R"(C:\FILES A.ZIP)", false, "", "", ""},
      {P, "C:/FILES A.ZIP", false, "", "", ""},
  };
  for (const auto& r : rows) {
    auto got = splitDriveDirAndName(r.rules, r.s);
    ASSERT_EQ(got.has_value(), r.applies) << name(r.rules) << " \"" << r.s << "\"";
    // No value means that the line does not have this form, not that it is bad. The empty strings
    // in such rows are fillers and are not compared.
    if (!got) continue;
    EXPECT_EQ(got->Dir, r.dir) << r.s;
    EXPECT_EQ(got->Name, r.name) << r.s;
    EXPECT_EQ(got->Path, r.path) << r.s;
    EXPECT_EQ(got->Line, 0) << r.s;
  }
}

// Quotes group characters but do not end a field, so 'a b'"c d" is the single field a bc d. Inside
// one kind of quote the other kind is an ordinary character, an open quote runs to the end of the
// line, and empty fields are dropped even when quoted. An apostrophe within a word counts as a
// quote too and disappears: JOHN'S.ZIP gives JOHNS.ZIP. Unicode blanks separate fields here,
// although resolveCTLLine keeps them in a path that it reads as a whole.
TEST(DSZ, SplitPathFields) {
  const struct {
    std::string_view line;
    std::vector<std::string> want;
  } rows[] = {
      {"", {}},
      {"  a   b\t c ", {"a", "b", "c"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"('a b'"c d")", {"a bc d"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"("it's" x)", {"it's", "x"}},
      {R"('say "hi"')", {R"(say "hi")"}},
      {R"("" x '')", {"x"}},
      {R"(a "b c)", {"a", "b c"}},
      {R"(JOHN'S.ZIP)", {"JOHNS.ZIP"}},
      {"a\u3000b\u00a0c", {"a", "b", "c"}},
      {"\u00e9t\u00e9 x", {"\u00e9t\u00e9", "x"}},
      // Each invalid byte becomes U+FFFD, quoted or not.
      {"a\xff b \"\xc3\"", {"a\xef\xbf\xbd", "b", "\xef\xbf\xbd"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(splitPathFields(r.line), r.want) << "\"" << r.line << "\"";
  }
}

// Applies when the line holds a quote and splits into exactly two fields that are not blank; one
// quoted field is enough. Each field is trimmed inside its quotes. Without the demand for a quote,
// a plain line with one blank, such as "send /files/a.zip", would be cut in two instead of staying
// one path.
TEST(DSZ, TwoQuotedPaths) {
  const struct {
    std::string_view line;
    bool applies;
    std::string_view first, second;
  } rows[] = {
      {R"("C:\MY FILES" "A B.ZIP")", true, R"(C:\MY FILES)", "A B.ZIP"},
      {R"('C:\MY FILES' A.ZIP)", true, R"(C:\MY FILES)", "A.ZIP"},
      {R"(" C:\X " " A.ZIP ")", true, R"(C:\X)", "A.ZIP"},
      {R"(C:\FILES A.ZIP)", false, "", ""},         // no quote
      {R"("C:\MY FILES\A B.ZIP")", false, "", ""},  // one field
      {R"("C:\X" A B)", false, "", ""},             // three fields
      {R"("C:\X" "  ")", false, "", ""},            // the second is blank
  };
  for (const auto& r : rows) {
    auto got = twoQuotedPaths(r.line);
    ASSERT_EQ(got.has_value(), r.applies) << r.line;
    if (!got) continue;
    EXPECT_EQ(got->first, r.first) << r.line;
    EXPECT_EQ(got->second, r.second) << r.line;
  }
}

// Outer blanks go first, then one pair of equal quotes; blanks within the pair stay. Quotes of
// different kinds, or a single quote character, are no pair and remain. The flag tells an
// explicitly empty "" from a text that had no quotes.
TEST(DSZ, Unquote) {
  const struct {
    std::string_view s;
    std::string_view want;
    bool removed;
  } rows[] = {
      {R"(  "a b"  )", "a b", true}, {R"(" a ")", " a ", true},   {"'x'", "x", true},
      {R"("")", "", true},           {R"("x')", R"("x')", false}, {R"(")", R"(")", false},
      {" x ", "x", false},
  };
  for (const auto& r : rows) {
    auto [got, removed] = unquote(r.s);
    EXPECT_EQ(got, r.want) << "unquote(" << r.s << ")";
    EXPECT_EQ(removed, r.removed) << "unquote(" << r.s << ")";
  }
}

// More lenient than unquote. A matching pair comes off once and its content is trimmed, so ""a""
// still keeps its inner quotes. Without a pair, double quotes at either end are stripped, however
// many there are, and no further trim follows: "" x leaves a leading blank. A one-sided apostrophe
// stays, as does a double quote in the middle.
TEST(DSZ, UnquotePath) {
  const struct {
    std::string_view s;
    std::string_view want;
  } rows[] = {
      {R"( " C:\A B.ZIP " )", R"(C:\A B.ZIP)"},
      {R"('C:\A.ZIP')", R"(C:\A.ZIP)"},
      {R"('C:\A.ZIP)", R"('C:\A.ZIP)"},
      {R"(C:\A.ZIP')", R"(C:\A.ZIP')"},
      {R"("C:\A.ZIP)", R"(C:\A.ZIP)"},
      {R"(C:\A.ZIP")", R"(C:\A.ZIP)"},
      {R"("""C:\A.ZIP)", R"(C:\A.ZIP)"},
      {R"(""a"")", R"("a")"},
      {R"("" x)", " x"},
      {R"(x "")", "x "},
      {R"(")", ""},
      {R"(a"b)", R"(a"b)"},
  };
  for (const auto& r : rows) EXPECT_EQ(unquotePath(r.s), r.want) << "unquotePath(" << r.s << ")";
}

// Both parts lose their quotes before the join. If one of them is then empty, the other comes back
// as it stands, without cleaning: a/./b.zip keeps its dot. With two parts the result is cleaned,
// so /x/ and ./a.zip give /x/a.zip, and Windows rules turn slashes into backslashes.
TEST(DSZ, QuotedJoin) {
  const struct {
    Rules rules;
    std::string_view dir, name, want;
  } rows[] = {
      {W, R"("C:\MY FILES")", R"("A B.ZIP")", R"(C:\MY FILES\A B.ZIP)"},
      {W, "C:/X/", "A.ZIP", R"(C:\X\A.ZIP)"},
      {W, "", "a/./b.zip", "a/./b.zip"},
      {W, R"("C:\X\.\")", "", R"(C:\X\.\)"},
      {W, R"( "" )", R"( "" )", ""},
      {P, R"("/my files")", R"("a b.zip")", "/my files/a b.zip"},
      {P, "/x/", "./a.zip", "/x/a.zip"},
      {P, "", "a/./b.zip", "a/./b.zip"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(quotedJoin(r.rules, r.dir, r.name), r.want)
        << name(r.rules) << " quotedJoin(" << r.dir << ", " << r.name << ")";
  }
}

// The first word must match a directive as a whole, in upper or lower case, and end at a blank, a
// tab or the end of the line. "port" alone therefore counts, while "ports", "com1" and "logfile"
// do not and leave their lines to be read as paths.
TEST(DSZ, IsCTLDirective) {
  const struct {
    std::string_view line;
    bool want;
  } rows[] = {
      {"PORT 1", true},
      {"Baud 38400", true},
      {R"(Log C:\BBS\DSZ.LOG)", true},
      {"address 10.0.0.1", true},
      {"com 2", true},
      {"est 1234", true},
      {"MODEM x", true},
      {"time\t60", true},
      {"port", true},
      {"ports 1", false},
      {"com1", false},
      {"send A.ZIP", false},
      {"logfile x", false},
      {"lo g", false},
      {"", false},
      {" \t", false},
  };
  for (const auto& r : rows) EXPECT_EQ(isCTLDirective(r.line), r.want) << "\"" << r.line << "\"";
}

// Comparing the numbers as one vector checks their count and order as well, and a failure prints
// both lists.
std::vector<int> lineNumbers(const std::vector<CTLFile>& files) {
  std::vector<int> out;
  for (const CTLFile& f : files) out.push_back(f.Line);
  return out;
}

TEST(DSZ, ParseDSZDataSkipsAndNumbers) {
  const std::string_view text =
      "PORT 1\n"
      "\n"
      "; a comment\n"
      "  # another\n"
      "Baud 38400\n"
      "C:\\FILES\\A.ZIP\n"
      "ports C:\\FILES\\B.ZIP\n"
      "  Log C:\\BBS\\DSZ.LOG  \n"
      "\"C:\\MY FILES\" \"A B.ZIP\"\n"
      "C:\\FILES\\A.ZIP\n";
  auto got = parseDSZData(W, "DSZ.CTL", text);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // Guards the fixed indexes used below.
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ(lineNumbers(*got), (std::vector<int>{6, 7, 9, 10}));
  EXPECT_EQ((*got)[0].Path, R"(C:\FILES\A.ZIP)");
  // "ports" is no directive, so the whole line is a path and the word becomes part of its
  // directory.
  EXPECT_EQ((*got)[1].Dir, R"(ports C:\FILES)");
  EXPECT_EQ((*got)[2].Path, R"(C:\MY FILES\A B.ZIP)");
  EXPECT_EQ((*got)[3].Path, R"(C:\FILES\A.ZIP)");
}

TEST(DSZ, ParseDSZDataLineEnds) {
  // The same lines with each kind of line end give the same numbers; an LF CR
  // pair ends two lines.
  const struct {
    std::string_view text;
    std::vector<int> want;
  } rows[] = {
      {"port 1\r\n\r\n/a\r\n; x\r\n/b\r\n", {3, 5}},
      {"port 1\n\n/a\n; x\n/b\n", {3, 5}},
      {"port 1\r\r/a\r; x\r/b\r", {3, 5}},
      {"port 1\r\n\n/a\r; x\n/b", {3, 5}},
      {"/a\n\r/b", {1, 3}},
      {"/a\r\n\r\n\r\r/b", {1, 5}},
  };
  for (const auto& r : rows) {
    auto got = parseDSZData(P, "c", r.text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // PrintToString shows CR and LF as escapes; printed raw, the rows could not be told apart in a
    // failure message.
    EXPECT_EQ(lineNumbers(*got), r.want) << ::testing::PrintToString(std::string(r.text));
  }
}

// A byte-order mark at the very start (Notepad) is no part of the first line;
// anywhere else it stays.
TEST(DSZ, ParseDSZDataSkipsAByteOrderMark) {
  // A hex escape runs on for as long as hex digits follow, so the text right after the mark must
  // not begin with one. The slash here and the p of "port" below both end it.
  auto got = parseDSZData(P, "c", "\xEF\xBB\xBF/files/a.zip\r\n/b\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Path, "/files/a.zip");
  auto directive = parseDSZData(P, "c", "\xEF\xBB\xBFport 1\r\n/b\r\n");
  ASSERT_TRUE(directive.has_value());
  EXPECT_EQ(lineNumbers(*directive), std::vector<int>{2});
  auto inner = parseDSZData(P, "c", "/a\r\n\xEF\xBB\xBF/b\r\n");
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ((*inner)[1].Path, "\xEF\xBB\xBF/b");
}

TEST(DSZ, ParseDSZDataErrors) {
  const struct {
    Rules rules;
    std::string_view text;
    std::string_view want;
  } rows[] = {
      {W, "C:\\A.ZIP\r\n\"\"\r\nC:\\B.ZIP\r\n", R"(C:\NODE\DSZ.CTL:2: empty path)"},
      {W, "port 1\r; x\r\r\"\r", R"(C:\NODE\DSZ.CTL:4: empty path)"},
      {P, "port 1\n\n  \"  \"  \n/a\n", R"(C:\NODE\DSZ.CTL:3: empty path)"},
      {P, "\"\"\n\"\"\n", R"(C:\NODE\DSZ.CTL:1: empty path)"},
      {W, "", R"(C:\NODE\DSZ.CTL: no files listed)"},
      {P, "\r\n\r\n", R"(C:\NODE\DSZ.CTL: no files listed)"},
      {W, "PORT 1\r\nBaud 38400\r\n; x\r\n# y\r\n\r\nTime 60\r\n",
       R"(C:\NODE\DSZ.CTL: no files listed)"},
  };
  for (const auto& r : rows) {
    auto got = parseDSZData(r.rules, R"(C:\NODE\DSZ.CTL)", r.text);
    ASSERT_FALSE(got.has_value()) << name(r.rules) << " "
                                  << ::testing::PrintToString(std::string(r.text));
    EXPECT_EQ(got.error().text(), r.want)
        << name(r.rules) << " " << ::testing::PrintToString(std::string(r.text));
  }
}

// Everything from the fourth argument on is joined with single blanks, which restores a path that
// was split at its blanks: " a " and " b" give a and b with three blanks between. One @, inside or
// outside the quotes, selects the list mode and is removed; a second belongs to the name. No text,
// blanks or a bare @ mean a list with an empty path, so the control file is searched for. A quoted
// empty text is different: it means a single file without a name.
TEST(DSZ, ControlArgument) {
  // These three arguments are the same in every row; the results differ by what follows them.
  const std::string w = "https://bbs.example.com", d = R"(C:\WWW)", u = "joe";
  const struct {
    std::vector<std::string> args;
    bool list;
    std::string_view path;
  } rows[] = {
      {{w, d, u}, true, ""},
      {{w, d, u, "@"}, true, ""},
      {{w, d, u, "@   "}, true, ""},
      {{w, d, u, R"(@"")"}, true, ""},
      {{w, d, u, "  "}, true, ""},
      {{w, d, u, R"(@C:\NODE1\DSZ.CTL)"}, true, R"(C:\NODE1\DSZ.CTL)"},
      {{w, d, u, R"("@C:\NODE 1\DSZ.CTL")"}, true, R"(C:\NODE 1\DSZ.CTL)"},
      {{w, d, u, R"(@"C:\NODE 1\DSZ.CTL")"}, true, R"(C:\NODE 1\DSZ.CTL)"},
      {{w, d, u, R"(" @ C:\NODE1\DSZ.CTL ")"}, true, R"(C:\NODE1\DSZ.CTL)"},
      {{w, d, u, "@@X"}, true, "@X"},
      {{w, d, u, R"(@C:\My)", R"(Files\DSZ.CTL)"}, true, R"(C:\My Files\DSZ.CTL)"},
      {{w, d, u, R"(C:\MY)", R"(FILES\A.ZIP)"}, false, R"(C:\MY FILES\A.ZIP)"},
      {{w, d, u, " a ", " b"}, false, "a   b"},
      {{w, d, u, R"("")"}, false, ""},
      {{w, d, u, R"(  "C:\A.ZIP"  )"}, false, R"(C:\A.ZIP)"},
      {{w, d, u, R"('C:\A.ZIP)"}, false, R"('C:\A.ZIP)"},
      {{w, d, u, "/node/a.zip"}, false, "/node/a.zip"},
  };
  for (const auto& r : rows) {
    const CtlArg got = ctlArgFromArgs(r.args);
    const std::string shown = ::testing::PrintToString(r.args);
    EXPECT_EQ(got.List, r.list) << shown;
    EXPECT_EQ(got.Path, r.path) << shown;
  }
}

// Files on disk: the control file search, the reading, the two modes.
class DSZFiles : public testing::TempDirTest {
 protected:
  std::string join(std::string_view a, std::string_view b) const { return paths::join({a, b}); }
  // Creates the parents too and accepts a directory that already exists. The cleaned form is
  // returned because expected paths are built from it and compared as text.
  std::string mkdir(const std::string& rel) const {
    std::filesystem::create_directories(dir_ / rel);
    return paths::clean(path(rel));
  }
};

TEST_F(DSZFiles, ListBesideTheDropFile) {
  const std::string node = mkdir("node");
  // Of the two files listed below only this one is created. Both must appear in the result, since
  // a listing does not depend on the file being there.
  const std::string a = writeFile("files/a.zip", "a");
  writeFile("node/DSZ.CTL", "port 1\r\n" + a + "\r\n" + path("files/b.zip") + "\r\n");
  // The drop file is not created either: the search uses just the directory part of its path.
  const std::string drop = join(node, "DOOR32.SYS");

  const std::vector<std::string> args = {"https://x", "web", "user"};
  auto got = loadTaggedFiles(ctlArgFromArgs(args), drop, systemFileSystem());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->ControlFile, join(node, "DSZ.CTL"));
  ASSERT_EQ(got->Files.size(), 2u);
  EXPECT_EQ(got->Files[0].Path, paths::clean(a));
  EXPECT_EQ(got->Files[0].Line, 2);
  EXPECT_EQ(got->Files[1].Name, "b.zip");
  EXPECT_EQ(got->Files[1].Line, 3);

  // "@" alone, and "@" with blanks, behave as if there were no argument.
  for (const char* arg : {"@", "@   "}) {
    const std::vector<std::string> withAt = {"https://x", "web", "user", arg};
    auto again = loadTaggedFiles(ctlArgFromArgs(withAt), drop, systemFileSystem());
    ASSERT_TRUE(again.has_value()) << arg << ": " << again.error().text();
    EXPECT_EQ(again->ControlFile, join(node, "DSZ.CTL")) << arg;
    EXPECT_EQ(again->Files.size(), 2u) << arg;
  }
}

TEST_F(DSZFiles, OtherSpellingsOfTheControlFile) {
  // Where case counts, each spelling is looked for; where it does not, the
  // first spelling finds the file.
  const bool caseCounts = paths::nativeRules() == paths::Rules::posix;
  // A directory for each spelling keeps one spelling from being found in place of the other where
  // case counts.
  for (std::string spelling : {"dsz.ctl", "Dsz.ctl"}) {
    const std::string node = mkdir(spelling + "-node");
    writeFile(spelling + "-node/" + spelling, "/a\r\n");
    auto got = findDSZ(join(node, "DOOR32.SYS"), systemFileSystem());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, join(node, caseCounts ? spelling : "DSZ.CTL"));
  }
}

TEST_F(DSZFiles, DirectoryNamedLikeTheControlFileIsPassedOver) {
  const std::string node = mkdir("node");
  mkdir("node/DSZ.CTL");
  // The search wants a file, so the directory does not stop it and the result is "not found". The
  // message mentions DSZ.CTL alone, though other spellings are tried as well.
  auto got = findDSZ(join(node, "DOOR32.SYS"), systemFileSystem());
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error().text(),
            "control file not found in " + node + " (looked for DSZ.CTL beside the drop file)");

  // Named directly, the directory cannot be read.
  auto read = loadTaggedFiles(CtlArg{true, join(node, "DSZ.CTL")}, "", systemFileSystem());
  ASSERT_FALSE(read.has_value());
  // The text after the prefix comes from the system and differs between platforms.
  EXPECT_TRUE(read.error().text().starts_with("read control file " + join(node, "DSZ.CTL") + ": "))
      << read.error().text();
}

// Only a plain file of at most 16 MB is read as a control file: a FIFO, a
// device or a huge file gives a clear error instead of a hang or a full memory.
TEST_F(DSZFiles, ControlFileThatIsNoPlainFileOrTooLarge) {
  const std::string huge = path("huge.ctl");
  {
    std::ofstream out(std::filesystem::path(huge), std::ios::binary);
    // Seeking to the limit and writing one byte makes the file one byte too large without writing
    // 16 MB. The enclosing block closes the stream, so the full size is visible before parseDSZ
    // runs.
    out.seekp(kMaxControlFileBytes);
    out.put('\n');
  }
  auto got = parseDSZ(huge, systemFileSystem());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read control file " + huge + ": larger than 16 MB");

  // Three bytes of "/a\n" plus the limit less three in blanks make a file of exactly the limit,
  // which is still accepted. The long second line is blank and is skipped, not reported as an
  // empty path.
  writeFile("fits.ctl",
            "/a\n" + std::string(static_cast<std::size_t>(kMaxControlFileBytes) - 3, ' '));
  EXPECT_TRUE(parseDSZ(path("fits.ctl"), systemFileSystem()).has_value());

  // /dev/zero and mkfifo exist on POSIX systems only.
  if (paths::nativeRules() == P) {
    auto zero = parseDSZ("/dev/zero", systemFileSystem());
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().text(), "read control file /dev/zero: not a regular file");
    const std::string fifo = path("pipe.ctl");
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    // Opening a FIFO for reading waits until a writer appears. There is none, so the open runs
    // into the time limit and the error says so. The stream opened for both directions at the end
    // supplies the writer that the waiting open needs.
    auto hung = parseDSZ(fifo, systemFileSystem());
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().text(), "read control file " + fifo + ": timeout opening " + fifo);
    // Let the abandoned open finish.
    std::fstream writer(fifo, std::ios::in | std::ios::out);
  }
}

TEST_F(DSZFiles, NamedControlFile) {
  writeFile("node 1/list.ctl", "; list\n/x/a.zip\n\"\"\n");
  const std::string sep(1, paths::separator(paths::nativeRules()));
  const std::string node = paths::clean(path("node"));
  const std::string ctl = node + " 1" + sep + "list.ctl";
  // Arguments four and five join into one path with a blank in it.
  const std::vector<std::string> args = {"https://x", "web", "user", "@" + node,
                                         "1" + sep + "list.ctl"};
  const CtlArg arg = ctlArgFromArgs(args);
  EXPECT_EQ(arg.Path, ctl);
  auto got = loadTaggedFiles(arg, "", systemFileSystem());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), ctl + ":3: empty path");

  writeFile("node 1/list.ctl", "; list\n/x/a.zip\n");
  auto fixed = loadTaggedFiles(arg, "", systemFileSystem());
  ASSERT_TRUE(fixed.has_value()) << fixed.error().text();
  EXPECT_EQ(fixed->ControlFile, ctl);
  ASSERT_EQ(fixed->Files.size(), 1u);
  EXPECT_EQ(fixed->Files[0].Line, 2);

  writeFile("node 1/empty.ctl", "port 1\n");
  auto empty = loadTaggedFiles(CtlArg{true, path("node 1/empty.ctl")}, "", systemFileSystem());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), path("node 1/empty.ctl") + ": no files listed");
}

TEST_F(DSZFiles, MissingControlFile) {
  const std::string missing = path("nothing.ctl");
  auto got = loadTaggedFiles(parseCtlArg("@" + missing), "", systemFileSystem());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("read control file " + missing + ": "))
      << got.error().text();
  // The system's error code must survive in the error beside its text.
  EXPECT_NE(got.error().sysCode(), 0);
}

TEST_F(DSZFiles, ControlFileWithNonASCIIName) {
  // The name goes in as UTF-8 through a u8 string, because std::filesystem reads a plain char
  // string on Windows in the system's code page.
  const std::u8string rel = u8"n\u00f6de \u65e5/DSZ.CTL";
  const std::filesystem::path p = dir_ / std::filesystem::path(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "/x/\xc3\xa9.zip\n";
  const std::u8string u8 = p.u8string();
  // Copies the bytes from char8_t to char without conversion, giving the UTF-8 std::string that
  // the functions under test take.
  const std::string utf8(u8.begin(), u8.end());

  const std::string drop = paths::join({paths::dir(utf8), "DOOR32.SYS"});
  auto found = findDSZ(drop, systemFileSystem());
  ASSERT_TRUE(found.has_value()) << found.error().text();
  // List mode with an empty path, so the control file is found through the drop file.
  auto got = loadTaggedFiles(CtlArg{true, {}}, drop, systemFileSystem());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->Files.size(), 1u);
  EXPECT_EQ(got->Files[0].Name, "\xc3\xa9.zip");
}

TEST_F(DSZFiles, SingleFile) {
  const std::string a = writeFile("my files/a b.zip", "a");
  const std::string mine = path("my");
  // Joined to the fourth argument with a blank, this gives the path of "my files/a b.zip" in the
  // scratch directory again.
  const std::string rest =
      std::string("files") + paths::separator(paths::nativeRules()) + "a b.zip";
  const std::vector<std::string> args = {"https://x", "web", "user", mine, rest};
  // Single-file mode needs no control file, so the drop file's name has no effect and ControlFile
  // comes back empty.
  auto got = loadTaggedFiles(ctlArgFromArgs(args), "ignored", systemFileSystem());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->ControlFile, "");
  ASSERT_EQ(got->Files.size(), 1u);
  EXPECT_EQ(got->Files[0].Path, paths::clean(a));
  EXPECT_EQ(got->Files[0].Name, "a b.zip");
  EXPECT_EQ(got->Files[0].Line, 1);

  // A file that does not exist passes; an empty one does not.
  auto missing = loadTaggedFiles(parseCtlArg(path("none.zip")), "", systemFileSystem());
  ASSERT_TRUE(missing.has_value()) << missing.error().text();
  EXPECT_EQ(missing->Files.at(0).Line, 1);
  // parseCtlArg takes the quotes off, which leaves an empty path, and that is refused before any
  // line is resolved. The CtlArg built by hand below keeps its quotes, so it gets as far as the
  // resolver and fails with that function's message.
  for (const char* empty : {R"("")", R"(  ""  )"}) {
    auto none = loadTaggedFiles(parseCtlArg(empty), "", systemFileSystem());
    ASSERT_FALSE(none.has_value()) << empty;
    EXPECT_EQ(none.error().text(), "no file specified") << empty;
  }
  // Only a text that is empty after its quotes reaches the line reader.
  auto quotes = loadTaggedFiles(CtlArg{false, R"("")"}, "", systemFileSystem());
  ASSERT_FALSE(quotes.has_value());
  EXPECT_EQ(quotes.error().text(), "empty path");
}

// A line that names an existing file as a whole is that file, whatever its
// quotes and blanks would otherwise make of it; the other readings apply only
// where the whole line names nothing, and never trim a Unicode blank.
TEST_F(DSZFiles, WholeLineNamingAFileIsOnePath) {
  // Windows allows no double quote in a file name and drops blanks at its end, so rows with such
  // names run on POSIX hosts alone.
  const bool posix = paths::nativeRules() == P;
  const std::u8string u8dir = dir_.u8string();
  const std::string base(u8dir.begin(), u8dir.end());
  // Takes the name as UTF-8 and creates the parent directories, so decoys such as "x/y.txt" need
  // no separate step.
  auto touch = [&](const std::string& rel) {
    const std::filesystem::path p =
        dir_ / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << rel;
  };
  auto at = [&](const std::string& rel) { return paths::clean(paths::join({base, rel})); };
  // The second file in a row is a decoy: the one that another reading would choose. The line 'x'
  // y.txt, split into two fields, would give x/y.txt, which exists, so the test fails if the whole
  // line is not tried first.
  const struct {
    bool here;                       // the names can exist on this system
    std::vector<std::string> files;  // created first; the first is the one meant
    std::string line;                // relative to the scratch directory
    std::string want;                // relative to the scratch directory
  } rows[] = {
      {posix, {"a \"b c\".txt", "a/b c.txt"}, "a \"b c\".txt", "a \"b c\".txt"},
      {true, {"'x' y.txt", "x/y.txt"}, "'x' y.txt", "'x' y.txt"},
      {posix, {"n.txt ", "n.txt"}, "n.txt ", "n.txt "},
      {true, {"nb.txt\u00a0", "nb.txt"}, "nb.txt\u00a0", "nb.txt\u00a0"},
      {true, {"wide.txt\u3000", "wide.txt"}, "wide.txt\u3000", "wide.txt\u3000"},
      // A missing name is not trimmed into another file; blanks and tabs are.
      {true, {"m.txt"}, "m.txt\u3000", "m.txt\u3000"},
      {true, {"m.txt"}, "m.txt \t", "m.txt"},
      // The two fields, where the whole line names nothing.
      {true, {"my dir/b c.txt"}, "\"my dir\" \"b c.txt\"", "my dir/b c.txt"},
  };
  for (const auto& r : rows) {
    if (!r.here) continue;
    for (const std::string& f : r.files) touch(f);
    // The directory must go inside an opening double quote. Put before it, the quoted field would
    // no longer start the line and the row would test a different text.
    const std::string line =
        r.line.starts_with('"')
            ? "\"" + base + paths::separator(paths::nativeRules()) + r.line.substr(1)
            : paths::join({base, r.line});
    writeFile("list.ctl", "port 1\n" + line + "\n");
    auto got = loadTaggedFiles(CtlArg{true, path("list.ctl")}, "", systemFileSystem());
    ASSERT_TRUE(got.has_value()) << line << ": " << got.error().text();
    ASSERT_EQ(got->Files.size(), 1u) << line;
    EXPECT_EQ(got->Files[0].Path, at(r.want)) << line;
    EXPECT_EQ(got->Files[0].Line, 2) << line;

    // The same text as the single file of the control argument.
    auto one = loadTaggedFiles(CtlArg{false, line}, "", systemFileSystem());
    ASSERT_TRUE(one.has_value()) << line << ": " << one.error().text();
    EXPECT_EQ(one->Files.at(0).Path, at(r.want)) << line;
  }
}

// Runs a test body in the scratch directory as the working directory.
class DSZWorkingDir : public DSZFiles {
 protected:
  // The working directory belongs to the whole process, so the old one is saved for the tests that
  // follow. The base set-up runs first because dir_ is used after it.
  void SetUp() override {
    DSZFiles::SetUp();
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  // Leaves the scratch directory before the base class tears down: Windows does not remove a
  // directory that is some process's working directory.
  void TearDown() override {
    std::filesystem::current_path(saved_);
    DSZFiles::TearDown();
  }
  std::filesystem::path saved_;
};

// A bare drop file name has the directory ".", and the message says so; an empty one is worded as
// the current directory. Both failures must be checked before DSZ.CTL is written below.
TEST_F(DSZWorkingDir, RelativeAndMissingDropFile) {
  auto relative = findDSZ("DOOR32.SYS", systemFileSystem());
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().text(),
            "control file not found in . (looked for DSZ.CTL beside the drop file)");
  auto none = loadTaggedFiles(CtlArg{}, "", systemFileSystem());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(),
            "control file not found in the current directory (looked for DSZ.CTL)");

  // Once the file exists, both kinds of drop file find it, and its name is reported without a "./"
  // in front. The relative entry stays relative as well.
  writeFile("DSZ.CTL", "a.zip\n");
  for (std::string_view drop : {"DOOR32.SYS", ""}) {
    auto got = loadTaggedFiles(CtlArg{}, drop, systemFileSystem());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->ControlFile, "DSZ.CTL") << "drop file \"" << drop << "\"";
    ASSERT_EQ(got->Files.size(), 1u);
    EXPECT_EQ(got->Files[0].Path, "a.zip");
  }
}

}  // namespace
}  // namespace drovlin

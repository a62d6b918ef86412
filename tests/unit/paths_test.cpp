#include "paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace drovlin::paths {
namespace {

constexpr Rules W = Rules::windows;
constexpr Rules P = Rules::posix;

std::string_view name(Rules rules) { return rules == W ? "windows" : "posix"; }

struct Row {
  Rules rules;
  std::string_view in;
  std::string_view want;
};

// Every result of clean and dir is itself clean under the same rules.
void expectClean(Rules rules, const std::string& got, std::string_view in) {
  EXPECT_EQ(clean(rules, got), got) << name(rules) << " result of \"" << in << "\" is not clean";
}

TEST(Paths, Clean) {
  const Row rows[] = {
      {W, "", "."},
      {W, ".", "."},
      {W, "a/b", R"(a\b)"},
      {W, R"(a\\b//c)", R"(a\b\c)"},
      {W, R"(a\b\)", R"(a\b)"},
      {W, R"(.\a\.\b\.)", R"(a\b)"},
      {W, R"(a\b\..\c)", R"(a\c)"},
      {W, R"(a\..)", "."},
      {W, R"(a\..\..\b)", R"(..\b)"},
      {W, R"(..\..\a\..)", R"(..\..)"},
      {W, "C:", "C:."},
      {W, R"(C:\)", R"(C:\)"},
      {W, "c:/a/", R"(c:\a)"},
      {W, R"(C:\..\a)", R"(C:\a)"},
      {W, R"(C:a\..\..\b)", R"(C:..\b)"},
      {W, R"(\..\a)", R"(\a)"},
      {W, R"(\\srv\share)", R"(\\srv\share)"},
      {W, R"(\\srv\share\)", R"(\\srv\share\)"},
      {W, R"(\\srv\share\..\x)", R"(\\srv\share\x)"},
      {W, "//srv/share//a/./b/", R"(\\srv\share\a\b)"},
      {W, R"(\\srv)", R"(\\srv)"},
      {W, R"(\\?\C:\a\..\..)", R"(\\?\C:\)"},
      {W, R"(\\?\UNC\srv\share\..\x)", R"(\\?\UNC\srv\share\x)"},
      {W, R"(\\.\NUL)", R"(\\.\NUL)"},
      {W, R"(\??)", R"(\??)"},
      {W, R"(\\?)", R"(\\?)"},
      // Removing elements never yields a drive or the NT prefix.
      {W, R"(a\..\c:)", R"(.\c:)"},
      {W, R"(a\..\c:\x)", R"(.\c:\x)"},
      {W, R"(\a\..\??\c:\x)", R"(\.\??\c:\x)"},
      {W, R"(\a\..\??)", R"(\.\??)"},
      {W, "/??x", R"(\??x)"},  // only a whole "??" element makes the NT prefix
      {W, R"(\??x\..\??)", R"(\.\??)"},
      {W, "ab:c", "ab:c"},
      // A separator before ':' is no drive, also once "." elements are gone.
      {W, R"(/.\:)", R"(\:)"},
      {W, R"(\:\..\a)", R"(\a)"},
      {P, "", "."},
      {P, "a//b/", "a/b"},
      {P, "./a/./b/.", "a/b"},
      {P, "/../a", "/a"},
      {P, "//a", "/a"},
      {P, "/", "/"},
      {P, "a/../../b", "../b"},
      {P, "a/b/../..", "."},
      {P, R"(a\b\..)", R"(a\b\..)"},
      {P, "C:", "C:"},
      {P, "a/../c:", "c:"},
  };
  for (const Row& r : rows) {
    const std::string got = clean(r.rules, r.in);
    EXPECT_EQ(got, r.want) << name(r.rules) << " clean(\"" << r.in << "\")";
    expectClean(r.rules, got, r.in);
  }
}

TEST(Paths, Join) {
  struct JoinRow {
    Rules rules;
    std::vector<std::string> parts;
    std::string_view want;
  };
  const JoinRow rows[] = {
      {W, {"a", "b"}, R"(a\b)"},
      {W, {"a/", "/b/"}, R"(a\b)"},
      {W, {"C:", "a"}, R"(C:\a)"},
      {W, {"C:", R"(\a)"}, R"(C:\a)"},
      {W, {"C:\\", "a"}, R"(C:\a)"},
      {W, {R"(\\srv\share)", "x"}, R"(\\srv\share\x)"},
      {W, {"a", "", "b"}, R"(a\b)"},
      {W, {"", "a"}, "a"},
      {W, {"a", ".."}, "."},
      {W, {"a", R"(..\..\b)"}, R"(..\b)"},
      {W, {"", ""}, ""},
      {W, {}, ""},
      // A root followed by parts is not a UNC or NT path.
      {W, {"\\", "x"}, R"(\x)"},
      {W, {"/", "/x", "y"}, R"(\x\y)"},
      {W, {"\\", "??", "c:"}, R"(\.\??\c:)"},
      {P, {"a", "b"}, "a/b"},
      {P, {"/", "a"}, "/a"},
      {P, {"a/", "/b"}, "a/b"},
      {P, {"/a", "../.."}, "/"},
      {P, {"", ""}, ""},
      {P, {"", "a", ""}, "a"},
      {P, {"a", R"(\b)"}, R"(a/\b)"},
  };
  for (const JoinRow& r : rows) {
    std::string shown;
    for (const std::string& p : r.parts) shown += "\"" + p + "\" ";
    EXPECT_EQ(join(r.rules, std::span<const std::string>(r.parts)), r.want)
        << name(r.rules) << " join(" << shown << ")";
  }
  EXPECT_EQ(join(W, {"a", "b"}), R"(a\b)");
  const std::string_view views[] = {"/x", "y"};
  EXPECT_EQ(join(P, views), "/x/y");
}

TEST(Paths, Dir) {
  const Row rows[] = {
      {W, "", "."},
      {W, "a", "."},
      {W, R"(a\b\)", R"(a\b)"},
      {W, "a/b/c", R"(a\b)"},
      {W, R"(C:\a)", R"(C:\)"},
      {W, R"(C:\)", R"(C:\)"},
      {W, "C:a", "C:."},
      {W, "C:", "C:."},
      {W, R"(C:a\b)", R"(C:a)"},
      {W, R"(C:\a\..\b\c)", R"(C:\b)"},
      {W, R"(\a)", R"(\)"},
      {W, R"(\\srv\share)", R"(\\srv\share)"},
      {W, R"(\\srv\share\a)", R"(\\srv\share\)"},
      {W, R"(\\srv)", R"(\\srv)"},
      {W, "//srv/share/a/b", R"(\\srv\share\a)"},
      {W, R"(\\?\C:\a)", R"(\\?\C:\)"},
      {W, R"(a\..\c:\x)", R"(.\c:)"},
      {W, R"(\??x\..\??\y)", R"(\.\??)"},
      {P, "", "."},
      {P, "a", "."},
      {P, "/", "/"},
      {P, "/a", "/"},
      {P, "a/b/", "a/b"},
      {P, "a//b/./c", "a/b"},
      {P, R"(a\b)", "."},
  };
  for (const Row& r : rows) {
    const std::string got = dir(r.rules, r.in);
    EXPECT_EQ(got, r.want) << name(r.rules) << " dir(\"" << r.in << "\")";
    expectClean(r.rules, got, r.in);
  }
}

TEST(Paths, Base) {
  const Row rows[] = {
      {W, "", "."},
      {W, "a", "a"},
      {W, R"(a\b\\)", "b"},
      {W, "a/b", "b"},
      {W, R"(\)", R"(\)"},
      {W, "//", R"(\)"},
      {W, "C:", R"(\)"},
      {W, R"(C:\)", R"(\)"},
      {W, "C:a", "a"},
      {W, R"(\\srv\share)", R"(\)"},
      {W, R"(\\srv\share\x\)", "x"},
      {P, "", "."},
      {P, "/", "/"},
      {P, "///", "/"},
      {P, "a/b//", "b"},
      {P, R"(a\b)", R"(a\b)"},
      {P, "C:", "C:"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(base(r.rules, r.in), r.want) << name(r.rules) << " base(\"" << r.in << "\")";
  }
}

TEST(Paths, VolumeName) {
  const Row rows[] = {
      {W, "", ""},
      {W, "a", ""},
      {W, R"(\a)", ""},
      {W, R"(C:\a)", "C:"},
      {W, "c:", "c:"},
      {W, "C:a", "C:"},
      {W, R"(\:a)", ""},
      {W, "/:", ""},
      {W, R"(\\srv\share\x)", R"(\\srv\share)"},
      {W, "//srv/share/x", "//srv/share"},
      {W, R"(\\srv)", R"(\\srv)"},
      {W, R"(\\srv\)", R"(\\srv\)"},
      {W, R"(\\.\NUL)", R"(\\.\NUL)"},
      {W, R"(\\?\C:\a)", R"(\\?\C:)"},
      {W, R"(\??\C:\a)", R"(\??\C:)"},
      {W, R"(\\?\UNC\srv\share\a)", R"(\\?\UNC\srv\share)"},
      {W, R"(\\.\unc\srv\share\a)", R"(\\.\unc\srv\share)"},
      {W, R"(\\?\UNCX\a)", R"(\\?\UNCX)"},
      {P, R"(C:\a)", ""},
      {P, "//srv/share", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(volumeName(r.rules, r.in), r.want)
        << name(r.rules) << " volumeName(\"" << r.in << "\")";
  }
}

TEST(Paths, IsAbs) {
  struct AbsRow {
    Rules rules;
    std::string_view in;
    bool want;
  };
  const AbsRow rows[] = {
      {W, R"(C:\a)", true},     {W, "C:/", true},      {W, R"(\\srv\share)", true},
      {W, R"(\\?\C:\a)", true}, {W, "//./NUL", true},  {W, "C:", false},
      {W, "C:a", false},        {W, R"(\a)", false},   {W, "/a", false},
      {W, "a", false},          {W, "", false},        {W, R"(\??\x)", false},
      {P, "/a", true},          {P, "/", true},        {P, "a", false},
      {P, "", false},           {P, R"(C:\a)", false}, {P, R"(\a)", false},
  };
  for (const AbsRow& r : rows) {
    EXPECT_EQ(isAbs(r.rules, r.in), r.want) << name(r.rules) << " isAbs(\"" << r.in << "\")";
  }
}

TEST(Paths, AbsFrom) {
  struct AbsFromRow {
    Rules rules;
    std::string_view path;
    std::string_view cwd;
    std::string_view want;
  };
  const AbsFromRow rows[] = {
      {W, "a", R"(C:\w)", R"(C:\w\a)"},
      {W, "", R"(C:\w)", R"(C:\w)"},
      {W, R"(..\a)", R"(C:\w\x)", R"(C:\w\a)"},
      {W, R"(..\..\..)", R"(C:\w)", R"(C:\)"},
      {W, R"(D:\a\..\b)", R"(C:\w)", R"(D:\b)"},
      {W, R"(\\srv\share\a)", R"(C:\w)", R"(\\srv\share\a)"},
      {W, R"(\x)", R"(C:\w)", R"(C:\x)"},
      {W, "/x/../y", R"(C:\w)", R"(C:\y)"},
      {W, R"(\x)", R"(\\srv\share\w)", R"(\\srv\share\x)"},
      {W, "a", R"(\\srv\share)", R"(\\srv\share\a)"},
      {W, "c:x", R"(C:\w)", R"(C:\w\x)"},
      {W, "C:", R"(C:\w)", R"(C:\w)"},
      {W, "D:x", R"(C:\w)", R"(D:\x)"},
      {W, "D:", R"(C:\w)", R"(D:\)"},
      {W, "D:x", R"(\\srv\share)", R"(D:\x)"},
      {P, "a", "/w", "/w/a"},
      {P, "", "/w", "/w"},
      {P, "../..", "/w", "/"},
      {P, "/a/../b", "/w", "/b"},
      {P, "C:x", "/w", "/w/C:x"},
      {P, R"(\x)", "/w", R"(/w/\x)"},
  };
  for (const AbsFromRow& r : rows) {
    EXPECT_EQ(absFrom(r.rules, r.path, r.cwd), r.want)
        << name(r.rules) << " absFrom(\"" << r.path << "\", \"" << r.cwd << "\")";
  }
}

TEST(Paths, NativeMakeAbsResolvesUnderWorkingDir) {
  const auto wd = workingDir();
  ASSERT_TRUE(wd.has_value()) << wd.error().text();
  EXPECT_TRUE(isAbs(*wd)) << *wd;

  const auto rel = makeAbs("sub/../x");
  ASSERT_TRUE(rel.has_value()) << rel.error().text();
  EXPECT_EQ(*rel, join({*wd, "x"}));

  const auto empty = makeAbs("");
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_EQ(*empty, clean(*wd));

  const auto abs = makeAbs(*rel + "/./y");
  ASSERT_TRUE(abs.has_value()) << abs.error().text();
  EXPECT_EQ(*abs, join({*rel, "y"}));
}

}  // namespace
}  // namespace drovlin::paths

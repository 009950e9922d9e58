#include "app/core/updater/version_compare.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct NewerCase {
  const char* remote;
  const char* local;
  bool newer;
};

TEST(IsNewer, Table) {
  const NewerCase cases[] = {
      {"1.2.10", "1.2.9", true},  // numbers, not texts
      {"1.2.9", "1.2.10", false},
      {"1.2.0", "1.2", true},  // a longer version that only adds pieces is newer
      {"1.2", "1.2.0", false},
      {"1.1.9", "1.1.9", false},
      {"1.2", "1.1.9", true},
      {"v1.2", "1.1.9", false},  // a letter anywhere reads as 0
      {"1.2-beta", "1.1.9", false},
      {"1.2b", "1.1.9", false},
      {"", "1.1.9", false},  // the empty text is never newer
      {"1.1.9", "", true},
      {"1..2", "1.1.9", true},  // the empty piece is skipped: 1, 2
      {" 1 . 2 ", "1.1.9", true},
      {"+1.2", "1.1.9", true},
      {"1.-2", "1.0", false},
      {"01.002", "1.2", false},  // leading zeros change nothing
      // Pieces longer than any integer type: compared by their digits.
      {"1.99999999999999999999999999999999", "1.99999999999999999999999999999998", true},
      {"1.100000000000000000000000000000000", "1.99999999999999999999999999999999", true},
      {"1.18446744073709551616", "1.0", true},
      {"1.0", "1.18446744073709551616", false},
  };
  for (const NewerCase& c : cases)
    EXPECT_EQ(is_newer(QString::fromUtf8(c.remote), QString::fromUtf8(c.local)), c.newer)
        << c.remote << " over " << c.local;
  EXPECT_TRUE(is_newer(QStringLiteral("1.2.0")));  // against the running 1.1.9
}

TEST(ParseVersion, PiecesAndTheUnreadableFallback) {
  const std::vector<VersionPiece> pieces = parse_version(QStringLiteral(" 1 .. -0 .007"));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].digits, QStringLiteral("1"));
  EXPECT_EQ(pieces[1].digits, QStringLiteral("0"));
  EXPECT_FALSE(pieces[1].negative);  // -0 is 0
  EXPECT_EQ(pieces[2].digits, QStringLiteral("7"));
  EXPECT_EQ(parse_version(QStringLiteral("1.x.3")), (std::vector<VersionPiece>{{false, QStringLiteral("0")}}));
  EXPECT_TRUE(parse_version(QString()).empty());
  EXPECT_EQ(parse_version(QStringLiteral("1.+")), (std::vector<VersionPiece>{{false, QStringLiteral("0")}}));
}

}  // namespace
}  // namespace tessaly

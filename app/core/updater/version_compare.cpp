/*
 * parse_version splits a version at dots and reads each piece with read_piece, which normalizes
 * the sign and strips leading zeros. Because of that normal form, compare_piece can order
 * magnitudes by length first and then by text, and compare_versions compares the pieces in order.
 */
#include "app/core/updater/version_compare.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace tessaly {

namespace {

// A whole decimal number with optional blanks around it and a leading sign.
std::optional<VersionPiece> read_piece(const QString& piece) {
  const QString text = piece.trimmed();
  int at = 0;
  VersionPiece out;
  if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
    out.negative = text[at] == QLatin1Char('-');
    ++at;
  }
  if (at == text.size()) return std::nullopt;
  for (int i = at; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  while (at < text.size() - 1 && text[at] == QLatin1Char('0')) ++at;
  // Leading zeros are stripped but the last digit is kept, so "007" gives "7" and "000" gives "0".
  out.digits = text.mid(at);
  // This makes "-0" equal to "0".
  if (out.digits == QLatin1String("0")) out.negative = false;
  return out;
}

// Compares two numbers held as digit texts without leading zeros.
int compare_magnitude(const QString& a, const QString& b) {
  // Without leading zeros, the longer text is the larger number, so "10" beats "9".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

int compare_piece(const VersionPiece& a, const VersionPiece& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int m = compare_magnitude(a.digits, b.digits);
  // Between two negatives the order flips, so -3 is below -2.
  return a.negative ? -m : m;
}

}  // namespace

std::vector<VersionPiece> parse_version(const QString& v) {
  std::vector<VersionPiece> pieces;
  for (const QString& piece : v.split(QLatin1Char('.'))) {
    if (piece.trimmed().isEmpty()) continue;
    std::optional<VersionPiece> read = read_piece(piece);
    // For example, "1.x.3" gives the single piece 0.
    if (!read) return {VersionPiece{false, QStringLiteral("0")}};
    pieces.push_back(*read);
  }
  return pieces;
}

int compare_versions(const std::vector<VersionPiece>& a, const std::vector<VersionPiece>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const int c = compare_piece(a[i], b[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // For example, "1.2" is below "1.2.0".
  return a.size() < b.size() ? -1 : 1;
}

bool is_newer(const QString& remote, const QString& local) {
  return compare_versions(parse_version(remote), parse_version(local)) > 0;
}

}  // namespace tessaly

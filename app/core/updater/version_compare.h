// Reading version texts such as "1.2.10" and comparing them piece by piece,
// as numbers of any length (no overflow however many digits a piece has).
#pragma once

#include "app/version.h"

#include <QString>
#include <vector>

namespace tessaly {

// One piece of a version: its sign and its decimal digits without leading
// zeros ("0" for zero, which is never negative).
struct VersionPiece {
  bool negative = false;
  QString digits;
  bool operator==(const VersionPiece& other) const { return negative == other.negative && digits == other.digits; }
};

// Splits at ".", skips pieces that are empty or blank, reads each other piece
// as a whole decimal number (blanks around it and a leading sign allowed,
// nothing else). Any unreadable piece makes the whole version the single
// number 0; the empty text gives no pieces.
std::vector<VersionPiece> parse_version(const QString& v);

// Lexicographic order of the pieces; a version that only adds pieces to
// another is the greater one. Negative, zero or positive like strcmp.
int compare_versions(const std::vector<VersionPiece>& a, const std::vector<VersionPiece>& b);

// Whether `remote` names a later version than `local`.
bool is_newer(const QString& remote, const QString& local = QString::fromLatin1(VERSION));

}  // namespace tessaly

// Upper and lower case, and comparison without regard to case, for Cyrillic and Latin text.
//
// Independent of the process locale: the Unicode case mapping, never a locale's rules (a
// Turkish locale does not turn "i" into "İ"). Ё and ё are one letter in two cases; Е and Ё
// are two letters, so "ёлка" equals "ЁЛКА" but not "елка".
//
// The Windows-1251 forms work on bytes (the XML reader and dBase files see bytes): every
// letter of the code page that has its other case in the code page is mapped, Cyrillic,
// Latin and the Ukrainian/Belarusian/Serbian letters alike; other bytes stay as they are.
//
// Ordering is by character (or byte) code after folding, not dictionary order: it is meant
// for sorting keys and look-ups, not for showing lists to people.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kit {

QString toUpper(QStringView text);
QString toLower(QStringView text);
// <0, 0, >0.
int compareNoCase(QStringView a, QStringView b);
bool equalsNoCase(QStringView a, QStringView b);

unsigned char cp1251ToUpper(unsigned char byte);
unsigned char cp1251ToLower(unsigned char byte);
QByteArray cp1251ToUpper(QByteArrayView bytes);
QByteArray cp1251ToLower(QByteArrayView bytes);
// Compares the lower-case forms byte by byte (as unsigned bytes); a prefix sorts first.
int cp1251CompareNoCase(QByteArrayView a, QByteArrayView b);
bool cp1251EqualsNoCase(QByteArrayView a, QByteArrayView b);

} // namespace kit

// The encodings of the Encoding Standard and every label that names them.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "core/text/encoding.h"

namespace core::text {

namespace {

using K = Encoding::Kind;

// Converter names as ICU 72 ships them; WHATWG's decoders for GBK and Big5 are the gb18030
// and HKSCS ones. Shift_JIS and EUC-JP follow the Standard's own steps (japanese.h).
constexpr std::array<Encoding, 40> kEncodings = {{
    {"utf-8", K::Utf8},
    {"ibm866", K::SingleByte, "ibm-866_P100-1995"},
    {"iso-8859-2", K::SingleByte, "ibm-912_P100-1995"},
    {"iso-8859-3", K::SingleByte, "ibm-913_P100-2000"},
    {"iso-8859-4", K::SingleByte, "ibm-914_P100-1995"},
    {"iso-8859-5", K::SingleByte, "ibm-915_P100-1995"},
    {"iso-8859-6", K::SingleByte, "ibm-1089_P100-1995"},
    {"iso-8859-7", K::SingleByte, "ibm-9005_X110-2007"},
    {"iso-8859-8", K::SingleByte, "ibm-5012_P100-1999"},
    {"iso-8859-8-i", K::SingleByte, "ibm-5012_P100-1999"},
    {"iso-8859-10", K::SingleByte, "iso-8859_10-1998"},
    {"iso-8859-13", K::SingleByte, "ibm-921_P100-1995"},
    {"iso-8859-14", K::SingleByte, "iso-8859_14-1998"},
    {"iso-8859-15", K::SingleByte, "ibm-923_P100-1998"},
    {"iso-8859-16", K::SingleByte, nullptr},  // not in ICU's data: our own table
    {"koi8-r", K::SingleByte, "ibm-878_P100-1996"},
    {"koi8-u", K::SingleByte, "ibm-1168_P100-2002"},
    {"macintosh", K::SingleByte, "macos-0_2-10.2"},
    {"windows-874", K::SingleByte, "windows-874-2000"},
    {"windows-1250", K::SingleByte, "ibm-5346_P100-1998"},
    {"windows-1251", K::SingleByte, "ibm-5347_P100-1998"},
    {"windows-1252", K::SingleByte, "ibm-5348_P100-1997"},
    {"windows-1253", K::SingleByte, "ibm-5349_P100-1998"},
    {"windows-1254", K::SingleByte, "ibm-5350_P100-1998"},
    {"windows-1255", K::SingleByte, "ibm-9447_P100-2002"},
    {"windows-1256", K::SingleByte, "ibm-9448_X100-2005"},
    {"windows-1257", K::SingleByte, "ibm-9449_P100-2002"},
    {"windows-1258", K::SingleByte, "ibm-5354_P100-1998"},
    {"x-mac-cyrillic", K::SingleByte, "macos-7_3-10.2"},
    {"gbk", K::Icu, "gb18030", "windows-936-2000"},
    {"gb18030", K::Icu, "gb18030"},
    {"big5", K::Icu, "ibm-1375_P100-2008"},
    {"euc-jp", K::EucJp},
    {"iso-2022-jp", K::Icu, "ISO_2022,locale=ja,version=0"},
    {"shift_jis", K::ShiftJis},
    {"euc-kr", K::Icu, "windows-949-2000"},
    {"replacement", K::Replacement},
    {"utf-16be", K::Utf16Be},
    {"utf-16le", K::Utf16Le},
    {"x-user-defined", K::UserDefined},
}};

// One row of the label table. Several rows may share an encoding, while the step from the
// encoding's name to its Encoding entry is left to by_name, so the rows carry no converter
// details.
struct Label {
  // Must be written in lower case, since lookup_encoding lowers the caller's text but not this
  // side. A row spelled "Latin1" would match nothing, not even "Latin1" itself.
  const char* label;
  // Must equal the name of an entry in kEncodings byte for byte. It is a name and not an index, so
  // entries there can be moved freely, but renaming one means changing each row that points to it.
  const char* encoding;
};

// Rows are grouped by encoding; the search takes the first row that matches, so their order would
// matter only if a label were listed twice. Many labels lead to an encoding of another name:
// "latin1" and "ascii" give windows-1252, "iso-8859-9" gives windows-1254, "utf-16" gives utf-16le
// and "hz-gb-2312" gives replacement. The canonical names are rows too, because the lookup does
// not try kEncodings with the caller's text: without its own row, gb18030 could not be reached by
// any label.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"}, {"utf-8", "utf-8"},
    {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"}, {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"}, {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"}, {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"}, {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"}, {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"}, {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"}, {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"}, {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"}, {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"}, {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"}, {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"}, {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Walks kEncodings for an exact, case-sensitive match of the canonical name. The pointer returned
// leads into the constant table, so the caller must not free it, and two labels of the same
// encoding give the same address: "sjis" and "ms932" both end at the shift_jis entry.
const Encoding* by_name(std::string_view name) {
  // The entry has to be bound by reference: with a plain auto, the address returned below would be
  // that of a loop copy, gone as soon as the function returns.
  for (const auto& e : kEncodings)
    if (e.name == name) return &e;
  // Reached when a row of kLabels names an encoding that kEncodings lacks; lookup_encoding hands
  // this null on, and its caller can't tell it from an unknown label.
  return nullptr;
}

// The five characters the Encoding Standard strips around a label. std::isspace would not do here:
// it also takes the vertical tab, depends on the locale and is undefined for negative char values,
// such as non-ASCII bytes where char is signed.
bool is_ascii_white(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// Trims, lowers, searches kLabels and resolves the name through by_name. For " UTF8\n" the view
// shrinks to "UTF8", the copy becomes "utf8", its row says "utf-8" and the first entry of
// kEncodings is returned. Trimming moves only the ends of the local view, so inner spaces stay and
// "utf 8" is unknown. Each loop tests for empty first, because front() and back() on an empty view
// are undefined.
const Encoding* lookup_encoding(std::string_view label) {
  while (!label.empty() && is_ascii_white(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_white(label.back())) label.remove_suffix(1);
  std::string lower(label);
  // Only A to Z are changed, without the locale. Bytes of 0x80 and above pass through as they are,
  // so a letter that merely folds to an ASCII one in Unicode, such as the Kelvin sign in place of
  // the K of "KOI8", does not match.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The whole text must match, not a prefix: "utf-8x" finds no row, and a label with a NUL byte
  // inside doesn't match either, since the std::string compares its full length with the
  // literal's.
  for (const auto& l : kLabels)
    if (lower == l.label) return by_name(l.encoding);
  // Also the result for a label of nothing but white space, as no row has an empty label, and for
  // encodings without a row, such as "utf-7".
  return nullptr;
}

}  // namespace core::text

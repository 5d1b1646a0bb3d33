#include "core/html_utils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/utf_convert.h"

namespace qel {
namespace {

// The named character references of HTML 4.01, "apos" of XML and "vellip" of
// HTML 5, in ascending order of value.
constexpr TCharEntity kEntities[] = {
    {"quot", u"quot", 4, 0x0022, EXHTMLStandard::HTML_2_0},
    {"amp", u"amp", 3, 0x0026, EXHTMLStandard::HTML_2_0},
    {"apos", u"apos", 4, 0x0027, EXHTMLStandard::XML_1},
    {"lt", u"lt", 2, 0x003C, EXHTMLStandard::HTML_2_0},
    {"gt", u"gt", 2, 0x003E, EXHTMLStandard::HTML_2_0},
    {"nbsp", u"nbsp", 4, 0x00A0, EXHTMLStandard::HTML_3_2},
    {"iexcl", u"iexcl", 5, 0x00A1, EXHTMLStandard::HTML_3_2},
    {"cent", u"cent", 4, 0x00A2, EXHTMLStandard::HTML_3_2},
    {"pound", u"pound", 5, 0x00A3, EXHTMLStandard::HTML_3_2},
    {"curren", u"curren", 6, 0x00A4, EXHTMLStandard::HTML_3_2},
    {"yen", u"yen", 3, 0x00A5, EXHTMLStandard::HTML_3_2},
    {"brvbar", u"brvbar", 6, 0x00A6, EXHTMLStandard::HTML_3_2},
    {"sect", u"sect", 4, 0x00A7, EXHTMLStandard::HTML_3_2},
    {"uml", u"uml", 3, 0x00A8, EXHTMLStandard::HTML_3_2},
    {"copy", u"copy", 4, 0x00A9, EXHTMLStandard::HTML_3_2},
    {"ordf", u"ordf", 4, 0x00AA, EXHTMLStandard::HTML_3_2},
    {"laquo", u"laquo", 5, 0x00AB, EXHTMLStandard::HTML_3_2},
    {"not", u"not", 3, 0x00AC, EXHTMLStandard::HTML_3_2},
    {"shy", u"shy", 3, 0x00AD, EXHTMLStandard::HTML_3_2},
    {"reg", u"reg", 3, 0x00AE, EXHTMLStandard::HTML_3_2},
    {"macr", u"macr", 4, 0x00AF, EXHTMLStandard::HTML_3_2},
    {"deg", u"deg", 3, 0x00B0, EXHTMLStandard::HTML_3_2},
    {"plusmn", u"plusmn", 6, 0x00B1, EXHTMLStandard::HTML_3_2},
    {"sup2", u"sup2", 4, 0x00B2, EXHTMLStandard::HTML_3_2},
    {"sup3", u"sup3", 4, 0x00B3, EXHTMLStandard::HTML_3_2},
    {"acute", u"acute", 5, 0x00B4, EXHTMLStandard::HTML_3_2},
    {"micro", u"micro", 5, 0x00B5, EXHTMLStandard::HTML_3_2},
    {"para", u"para", 4, 0x00B6, EXHTMLStandard::HTML_3_2},
    {"middot", u"middot", 6, 0x00B7, EXHTMLStandard::HTML_3_2},
    {"cedil", u"cedil", 5, 0x00B8, EXHTMLStandard::HTML_3_2},
    {"sup1", u"sup1", 4, 0x00B9, EXHTMLStandard::HTML_3_2},
    {"ordm", u"ordm", 4, 0x00BA, EXHTMLStandard::HTML_3_2},
    {"raquo", u"raquo", 5, 0x00BB, EXHTMLStandard::HTML_3_2},
    {"frac14", u"frac14", 6, 0x00BC, EXHTMLStandard::HTML_3_2},
    {"frac12", u"frac12", 6, 0x00BD, EXHTMLStandard::HTML_3_2},
    {"frac34", u"frac34", 6, 0x00BE, EXHTMLStandard::HTML_3_2},
    {"iquest", u"iquest", 6, 0x00BF, EXHTMLStandard::HTML_3_2},
    {"Agrave", u"Agrave", 6, 0x00C0, EXHTMLStandard::HTML_2_0},
    {"Aacute", u"Aacute", 6, 0x00C1, EXHTMLStandard::HTML_2_0},
    {"Acirc", u"Acirc", 5, 0x00C2, EXHTMLStandard::HTML_2_0},
    {"Atilde", u"Atilde", 6, 0x00C3, EXHTMLStandard::HTML_2_0},
    {"Auml", u"Auml", 4, 0x00C4, EXHTMLStandard::HTML_2_0},
    {"Aring", u"Aring", 5, 0x00C5, EXHTMLStandard::HTML_2_0},
    {"AElig", u"AElig", 5, 0x00C6, EXHTMLStandard::HTML_2_0},
    {"Ccedil", u"Ccedil", 6, 0x00C7, EXHTMLStandard::HTML_2_0},
    {"Egrave", u"Egrave", 6, 0x00C8, EXHTMLStandard::HTML_2_0},
    {"Eacute", u"Eacute", 6, 0x00C9, EXHTMLStandard::HTML_2_0},
    {"Ecirc", u"Ecirc", 5, 0x00CA, EXHTMLStandard::HTML_2_0},
    {"Euml", u"Euml", 4, 0x00CB, EXHTMLStandard::HTML_2_0},
    {"Igrave", u"Igrave", 6, 0x00CC, EXHTMLStandard::HTML_2_0},
    {"Iacute", u"Iacute", 6, 0x00CD, EXHTMLStandard::HTML_2_0},
    {"Icirc", u"Icirc", 5, 0x00CE, EXHTMLStandard::HTML_2_0},
    {"Iuml", u"Iuml", 4, 0x00CF, EXHTMLStandard::HTML_2_0},
    {"ETH", u"ETH", 3, 0x00D0, EXHTMLStandard::HTML_2_0},
    {"Ntilde", u"Ntilde", 6, 0x00D1, EXHTMLStandard::HTML_2_0},
    {"Ograve", u"Ograve", 6, 0x00D2, EXHTMLStandard::HTML_2_0},
    {"Oacute", u"Oacute", 6, 0x00D3, EXHTMLStandard::HTML_2_0},
    {"Ocirc", u"Ocirc", 5, 0x00D4, EXHTMLStandard::HTML_2_0},
    {"Otilde", u"Otilde", 6, 0x00D5, EXHTMLStandard::HTML_2_0},
    {"Ouml", u"Ouml", 4, 0x00D6, EXHTMLStandard::HTML_2_0},
    {"times", u"times", 5, 0x00D7, EXHTMLStandard::HTML_3_2},
    {"Oslash", u"Oslash", 6, 0x00D8, EXHTMLStandard::HTML_2_0},
    {"Ugrave", u"Ugrave", 6, 0x00D9, EXHTMLStandard::HTML_2_0},
    {"Uacute", u"Uacute", 6, 0x00DA, EXHTMLStandard::HTML_2_0},
    {"Ucirc", u"Ucirc", 5, 0x00DB, EXHTMLStandard::HTML_2_0},
    {"Uuml", u"Uuml", 4, 0x00DC, EXHTMLStandard::HTML_2_0},
    {"Yacute", u"Yacute", 6, 0x00DD, EXHTMLStandard::HTML_2_0},
    {"THORN", u"THORN", 5, 0x00DE, EXHTMLStandard::HTML_2_0},
    {"szlig", u"szlig", 5, 0x00DF, EXHTMLStandard::HTML_2_0},
    {"agrave", u"agrave", 6, 0x00E0, EXHTMLStandard::HTML_2_0},
    {"aacute", u"aacute", 6, 0x00E1, EXHTMLStandard::HTML_2_0},
    {"acirc", u"acirc", 5, 0x00E2, EXHTMLStandard::HTML_2_0},
    {"atilde", u"atilde", 6, 0x00E3, EXHTMLStandard::HTML_2_0},
    {"auml", u"auml", 4, 0x00E4, EXHTMLStandard::HTML_2_0},
    {"aring", u"aring", 5, 0x00E5, EXHTMLStandard::HTML_2_0},
    {"aelig", u"aelig", 5, 0x00E6, EXHTMLStandard::HTML_2_0},
    {"ccedil", u"ccedil", 6, 0x00E7, EXHTMLStandard::HTML_2_0},
    {"egrave", u"egrave", 6, 0x00E8, EXHTMLStandard::HTML_2_0},
    {"eacute", u"eacute", 6, 0x00E9, EXHTMLStandard::HTML_2_0},
    {"ecirc", u"ecirc", 5, 0x00EA, EXHTMLStandard::HTML_2_0},
    {"euml", u"euml", 4, 0x00EB, EXHTMLStandard::HTML_2_0},
    {"igrave", u"igrave", 6, 0x00EC, EXHTMLStandard::HTML_2_0},
    {"iacute", u"iacute", 6, 0x00ED, EXHTMLStandard::HTML_2_0},
    {"icirc", u"icirc", 5, 0x00EE, EXHTMLStandard::HTML_2_0},
    {"iuml", u"iuml", 4, 0x00EF, EXHTMLStandard::HTML_2_0},
    {"eth", u"eth", 3, 0x00F0, EXHTMLStandard::HTML_2_0},
    {"ntilde", u"ntilde", 6, 0x00F1, EXHTMLStandard::HTML_2_0},
    {"ograve", u"ograve", 6, 0x00F2, EXHTMLStandard::HTML_2_0},
    {"oacute", u"oacute", 6, 0x00F3, EXHTMLStandard::HTML_2_0},
    {"ocirc", u"ocirc", 5, 0x00F4, EXHTMLStandard::HTML_2_0},
    {"otilde", u"otilde", 6, 0x00F5, EXHTMLStandard::HTML_2_0},
    {"ouml", u"ouml", 4, 0x00F6, EXHTMLStandard::HTML_2_0},
    {"divide", u"divide", 6, 0x00F7, EXHTMLStandard::HTML_3_2},
    {"oslash", u"oslash", 6, 0x00F8, EXHTMLStandard::HTML_2_0},
    {"ugrave", u"ugrave", 6, 0x00F9, EXHTMLStandard::HTML_2_0},
    {"uacute", u"uacute", 6, 0x00FA, EXHTMLStandard::HTML_2_0},
    {"ucirc", u"ucirc", 5, 0x00FB, EXHTMLStandard::HTML_2_0},
    {"uuml", u"uuml", 4, 0x00FC, EXHTMLStandard::HTML_2_0},
    {"yacute", u"yacute", 6, 0x00FD, EXHTMLStandard::HTML_2_0},
    {"thorn", u"thorn", 5, 0x00FE, EXHTMLStandard::HTML_2_0},
    {"yuml", u"yuml", 4, 0x00FF, EXHTMLStandard::HTML_2_0},
    {"OElig", u"OElig", 5, 0x0152, EXHTMLStandard::HTML_4_0},
    {"oelig", u"oelig", 5, 0x0153, EXHTMLStandard::HTML_4_0},
    {"Scaron", u"Scaron", 6, 0x0160, EXHTMLStandard::HTML_4_0},
    {"scaron", u"scaron", 6, 0x0161, EXHTMLStandard::HTML_4_0},
    {"Yuml", u"Yuml", 4, 0x0178, EXHTMLStandard::HTML_4_0},
    {"fnof", u"fnof", 4, 0x0192, EXHTMLStandard::HTML_4_0},
    {"circ", u"circ", 4, 0x02C6, EXHTMLStandard::HTML_4_0},
    {"tilde", u"tilde", 5, 0x02DC, EXHTMLStandard::HTML_4_0},
    {"Alpha", u"Alpha", 5, 0x0391, EXHTMLStandard::HTML_4_0},
    {"Beta", u"Beta", 4, 0x0392, EXHTMLStandard::HTML_4_0},
    {"Gamma", u"Gamma", 5, 0x0393, EXHTMLStandard::HTML_4_0},
    {"Delta", u"Delta", 5, 0x0394, EXHTMLStandard::HTML_4_0},
    {"Epsilon", u"Epsilon", 7, 0x0395, EXHTMLStandard::HTML_4_0},
    {"Zeta", u"Zeta", 4, 0x0396, EXHTMLStandard::HTML_4_0},
    {"Eta", u"Eta", 3, 0x0397, EXHTMLStandard::HTML_4_0},
    {"Theta", u"Theta", 5, 0x0398, EXHTMLStandard::HTML_4_0},
    {"Iota", u"Iota", 4, 0x0399, EXHTMLStandard::HTML_4_0},
    {"Kappa", u"Kappa", 5, 0x039A, EXHTMLStandard::HTML_4_0},
    {"Lambda", u"Lambda", 6, 0x039B, EXHTMLStandard::HTML_4_0},
    {"Mu", u"Mu", 2, 0x039C, EXHTMLStandard::HTML_4_0},
    {"Nu", u"Nu", 2, 0x039D, EXHTMLStandard::HTML_4_0},
    {"Xi", u"Xi", 2, 0x039E, EXHTMLStandard::HTML_4_0},
    {"Omicron", u"Omicron", 7, 0x039F, EXHTMLStandard::HTML_4_0},
    {"Pi", u"Pi", 2, 0x03A0, EXHTMLStandard::HTML_4_0},
    {"Rho", u"Rho", 3, 0x03A1, EXHTMLStandard::HTML_4_0},
    {"Sigma", u"Sigma", 5, 0x03A3, EXHTMLStandard::HTML_4_0},
    {"Tau", u"Tau", 3, 0x03A4, EXHTMLStandard::HTML_4_0},
    {"Upsilon", u"Upsilon", 7, 0x03A5, EXHTMLStandard::HTML_4_0},
    {"Phi", u"Phi", 3, 0x03A6, EXHTMLStandard::HTML_4_0},
    {"Chi", u"Chi", 3, 0x03A7, EXHTMLStandard::HTML_4_0},
    {"Psi", u"Psi", 3, 0x03A8, EXHTMLStandard::HTML_4_0},
    {"Omega", u"Omega", 5, 0x03A9, EXHTMLStandard::HTML_4_0},
    {"alpha", u"alpha", 5, 0x03B1, EXHTMLStandard::HTML_4_0},
    {"beta", u"beta", 4, 0x03B2, EXHTMLStandard::HTML_4_0},
    {"gamma", u"gamma", 5, 0x03B3, EXHTMLStandard::HTML_4_0},
    {"delta", u"delta", 5, 0x03B4, EXHTMLStandard::HTML_4_0},
    {"epsilon", u"epsilon", 7, 0x03B5, EXHTMLStandard::HTML_4_0},
    {"zeta", u"zeta", 4, 0x03B6, EXHTMLStandard::HTML_4_0},
    {"eta", u"eta", 3, 0x03B7, EXHTMLStandard::HTML_4_0},
    {"theta", u"theta", 5, 0x03B8, EXHTMLStandard::HTML_4_0},
    {"iota", u"iota", 4, 0x03B9, EXHTMLStandard::HTML_4_0},
    {"kappa", u"kappa", 5, 0x03BA, EXHTMLStandard::HTML_4_0},
    {"lambda", u"lambda", 6, 0x03BB, EXHTMLStandard::HTML_4_0},
    {"mu", u"mu", 2, 0x03BC, EXHTMLStandard::HTML_4_0},
    {"nu", u"nu", 2, 0x03BD, EXHTMLStandard::HTML_4_0},
    {"xi", u"xi", 2, 0x03BE, EXHTMLStandard::HTML_4_0},
    {"omicron", u"omicron", 7, 0x03BF, EXHTMLStandard::HTML_4_0},
    {"pi", u"pi", 2, 0x03C0, EXHTMLStandard::HTML_4_0},
    {"rho", u"rho", 3, 0x03C1, EXHTMLStandard::HTML_4_0},
    {"sigmaf", u"sigmaf", 6, 0x03C2, EXHTMLStandard::HTML_4_0},
    {"sigma", u"sigma", 5, 0x03C3, EXHTMLStandard::HTML_4_0},
    {"tau", u"tau", 3, 0x03C4, EXHTMLStandard::HTML_4_0},
    {"upsilon", u"upsilon", 7, 0x03C5, EXHTMLStandard::HTML_4_0},
    {"phi", u"phi", 3, 0x03C6, EXHTMLStandard::HTML_4_0},
    {"chi", u"chi", 3, 0x03C7, EXHTMLStandard::HTML_4_0},
    {"psi", u"psi", 3, 0x03C8, EXHTMLStandard::HTML_4_0},
    {"omega", u"omega", 5, 0x03C9, EXHTMLStandard::HTML_4_0},
    {"thetasym", u"thetasym", 8, 0x03D1, EXHTMLStandard::HTML_4_0},
    {"upsih", u"upsih", 5, 0x03D2, EXHTMLStandard::HTML_4_0},
    {"piv", u"piv", 3, 0x03D6, EXHTMLStandard::HTML_4_0},
    {"ensp", u"ensp", 4, 0x2002, EXHTMLStandard::HTML_4_0},
    {"emsp", u"emsp", 4, 0x2003, EXHTMLStandard::HTML_4_0},
    {"thinsp", u"thinsp", 6, 0x2009, EXHTMLStandard::HTML_4_0},
    {"zwnj", u"zwnj", 4, 0x200C, EXHTMLStandard::HTML_4_0},
    {"zwj", u"zwj", 3, 0x200D, EXHTMLStandard::HTML_4_0},
    {"lrm", u"lrm", 3, 0x200E, EXHTMLStandard::HTML_4_0},
    {"rlm", u"rlm", 3, 0x200F, EXHTMLStandard::HTML_4_0},
    {"ndash", u"ndash", 5, 0x2013, EXHTMLStandard::HTML_4_0},
    {"mdash", u"mdash", 5, 0x2014, EXHTMLStandard::HTML_4_0},
    {"lsquo", u"lsquo", 5, 0x2018, EXHTMLStandard::HTML_4_0},
    {"rsquo", u"rsquo", 5, 0x2019, EXHTMLStandard::HTML_4_0},
    {"sbquo", u"sbquo", 5, 0x201A, EXHTMLStandard::HTML_4_0},
    {"ldquo", u"ldquo", 5, 0x201C, EXHTMLStandard::HTML_4_0},
    {"rdquo", u"rdquo", 5, 0x201D, EXHTMLStandard::HTML_4_0},
    {"bdquo", u"bdquo", 5, 0x201E, EXHTMLStandard::HTML_4_0},
    {"dagger", u"dagger", 6, 0x2020, EXHTMLStandard::HTML_4_0},
    {"Dagger", u"Dagger", 6, 0x2021, EXHTMLStandard::HTML_4_0},
    {"bull", u"bull", 4, 0x2022, EXHTMLStandard::HTML_4_0},
    {"hellip", u"hellip", 6, 0x2026, EXHTMLStandard::HTML_4_0},
    {"permil", u"permil", 6, 0x2030, EXHTMLStandard::HTML_4_0},
    {"prime", u"prime", 5, 0x2032, EXHTMLStandard::HTML_4_0},
    {"Prime", u"Prime", 5, 0x2033, EXHTMLStandard::HTML_4_0},
    {"lsaquo", u"lsaquo", 6, 0x2039, EXHTMLStandard::HTML_4_0},
    {"rsaquo", u"rsaquo", 6, 0x203A, EXHTMLStandard::HTML_4_0},
    {"oline", u"oline", 5, 0x203E, EXHTMLStandard::HTML_4_0},
    {"frasl", u"frasl", 5, 0x2044, EXHTMLStandard::HTML_4_0},
    {"euro", u"euro", 4, 0x20AC, EXHTMLStandard::HTML_4_0},
    {"image", u"image", 5, 0x2111, EXHTMLStandard::HTML_4_0},
    {"weierp", u"weierp", 6, 0x2118, EXHTMLStandard::HTML_4_0},
    {"real", u"real", 4, 0x211C, EXHTMLStandard::HTML_4_0},
    {"trade", u"trade", 5, 0x2122, EXHTMLStandard::HTML_4_0},
    {"alefsym", u"alefsym", 7, 0x2135, EXHTMLStandard::HTML_4_0},
    {"larr", u"larr", 4, 0x2190, EXHTMLStandard::HTML_4_0},
    {"uarr", u"uarr", 4, 0x2191, EXHTMLStandard::HTML_4_0},
    {"rarr", u"rarr", 4, 0x2192, EXHTMLStandard::HTML_4_0},
    {"darr", u"darr", 4, 0x2193, EXHTMLStandard::HTML_4_0},
    {"harr", u"harr", 4, 0x2194, EXHTMLStandard::HTML_4_0},
    {"crarr", u"crarr", 5, 0x21B5, EXHTMLStandard::HTML_4_0},
    {"lArr", u"lArr", 4, 0x21D0, EXHTMLStandard::HTML_4_0},
    {"uArr", u"uArr", 4, 0x21D1, EXHTMLStandard::HTML_4_0},
    {"rArr", u"rArr", 4, 0x21D2, EXHTMLStandard::HTML_4_0},
    {"dArr", u"dArr", 4, 0x21D3, EXHTMLStandard::HTML_4_0},
    {"hArr", u"hArr", 4, 0x21D4, EXHTMLStandard::HTML_4_0},
    {"forall", u"forall", 6, 0x2200, EXHTMLStandard::HTML_4_0},
    {"part", u"part", 4, 0x2202, EXHTMLStandard::HTML_4_0},
    {"exist", u"exist", 5, 0x2203, EXHTMLStandard::HTML_4_0},
    {"empty", u"empty", 5, 0x2205, EXHTMLStandard::HTML_4_0},
    {"nabla", u"nabla", 5, 0x2207, EXHTMLStandard::HTML_4_0},
    {"isin", u"isin", 4, 0x2208, EXHTMLStandard::HTML_4_0},
    {"notin", u"notin", 5, 0x2209, EXHTMLStandard::HTML_4_0},
    {"ni", u"ni", 2, 0x220B, EXHTMLStandard::HTML_4_0},
    {"prod", u"prod", 4, 0x220F, EXHTMLStandard::HTML_4_0},
    {"sum", u"sum", 3, 0x2211, EXHTMLStandard::HTML_4_0},
    {"minus", u"minus", 5, 0x2212, EXHTMLStandard::HTML_4_0},
    {"lowast", u"lowast", 6, 0x2217, EXHTMLStandard::HTML_4_0},
    {"radic", u"radic", 5, 0x221A, EXHTMLStandard::HTML_4_0},
    {"prop", u"prop", 4, 0x221D, EXHTMLStandard::HTML_4_0},
    {"infin", u"infin", 5, 0x221E, EXHTMLStandard::HTML_4_0},
    {"ang", u"ang", 3, 0x2220, EXHTMLStandard::HTML_4_0},
    {"and", u"and", 3, 0x2227, EXHTMLStandard::HTML_4_0},
    {"or", u"or", 2, 0x2228, EXHTMLStandard::HTML_4_0},
    {"cap", u"cap", 3, 0x2229, EXHTMLStandard::HTML_4_0},
    {"cup", u"cup", 3, 0x222A, EXHTMLStandard::HTML_4_0},
    {"int", u"int", 3, 0x222B, EXHTMLStandard::HTML_4_0},
    {"there4", u"there4", 6, 0x2234, EXHTMLStandard::HTML_4_0},
    {"sim", u"sim", 3, 0x223C, EXHTMLStandard::HTML_4_0},
    {"cong", u"cong", 4, 0x2245, EXHTMLStandard::HTML_4_0},
    {"asymp", u"asymp", 5, 0x2248, EXHTMLStandard::HTML_4_0},
    {"ne", u"ne", 2, 0x2260, EXHTMLStandard::HTML_4_0},
    {"equiv", u"equiv", 5, 0x2261, EXHTMLStandard::HTML_4_0},
    {"le", u"le", 2, 0x2264, EXHTMLStandard::HTML_4_0},
    {"ge", u"ge", 2, 0x2265, EXHTMLStandard::HTML_4_0},
    {"sub", u"sub", 3, 0x2282, EXHTMLStandard::HTML_4_0},
    {"sup", u"sup", 3, 0x2283, EXHTMLStandard::HTML_4_0},
    {"nsub", u"nsub", 4, 0x2284, EXHTMLStandard::HTML_4_0},
    {"sube", u"sube", 4, 0x2286, EXHTMLStandard::HTML_4_0},
    {"supe", u"supe", 4, 0x2287, EXHTMLStandard::HTML_4_0},
    {"oplus", u"oplus", 5, 0x2295, EXHTMLStandard::HTML_4_0},
    {"otimes", u"otimes", 6, 0x2297, EXHTMLStandard::HTML_4_0},
    {"perp", u"perp", 4, 0x22A5, EXHTMLStandard::HTML_4_0},
    {"sdot", u"sdot", 4, 0x22C5, EXHTMLStandard::HTML_4_0},
    {"vellip", u"vellip", 6, 0x22EE, EXHTMLStandard::HTML_5_0},
    {"lceil", u"lceil", 5, 0x2308, EXHTMLStandard::HTML_4_0},
    {"rceil", u"rceil", 5, 0x2309, EXHTMLStandard::HTML_4_0},
    {"lfloor", u"lfloor", 6, 0x230A, EXHTMLStandard::HTML_4_0},
    {"rfloor", u"rfloor", 6, 0x230B, EXHTMLStandard::HTML_4_0},
    {"lang", u"lang", 4, 0x2329, EXHTMLStandard::HTML_4_0},
    {"rang", u"rang", 4, 0x232A, EXHTMLStandard::HTML_4_0},
    {"loz", u"loz", 3, 0x25CA, EXHTMLStandard::HTML_4_0},
    {"spades", u"spades", 6, 0x2660, EXHTMLStandard::HTML_4_0},
    {"clubs", u"clubs", 5, 0x2663, EXHTMLStandard::HTML_4_0},
    {"hearts", u"hearts", 6, 0x2665, EXHTMLStandard::HTML_4_0},
    {"diams", u"diams", 5, 0x2666, EXHTMLStandard::HTML_4_0},
};

constexpr bool table_is_sorted() {
  for (size_t i = 1; i < std::size(kEntities); ++i) {
    if (kEntities[i - 1].value > kEntities[i].value) return false;
  }
  return true;
}
static_assert(std::size(kEntities) == 254);
// Lookup by value relies on the order; the table is kept sorted at compile time.
static_assert(table_is_sorted());

constexpr TCharEntity kNoEntity{};
constexpr TCharEntity kHexEntity{"hex", u"hex", 0, 0, EXHTMLStandard::HTML_NONSTANDARD};
constexpr TCharEntity kDecEntity{"dec", u"dec", 0, 0, EXHTMLStandard::HTML_NONSTANDARD};
constexpr int kMinNameLength = 2;
constexpr int kMaxNameLength = 8;

struct Lookups {
  std::array<std::vector<const TCharEntity*>, kMaxNameLength - kMinNameLength + 1> by_length;
  std::array<const TCharEntity*, 256> by_value{};
  const TCharEntity* amp = nullptr;

  Lookups() {
    by_value.fill(&kNoEntity);
    for (const TCharEntity& e : kEntities) {
      by_length[static_cast<size_t>(e.nlen - kMinNameLength)].push_back(&e);
      if (e.value < 256) by_value[e.value] = &e;
      if (std::strcmp(e.nameA, "amp") == 0) amp = &e;
    }
  }
};

const Lookups& lookups() {
  static const Lookups instance;
  return instance;
}

constexpr char kUnterminated[] = "unterminated entity. \";\" expected";
constexpr char kUnknown[] = "unknown entity";
constexpr char kBadHexDigit[] = "invalid character in hex entity";
constexpr char kBadDecimalDigit[] = "invalid character in decimal entity";
constexpr char kUnreachable[] = "unreachable codepoint in hex entity";
constexpr char16_t kReplacementChar = 0xFFFD;

constexpr bool is_surrogate(uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

template <typename Ch>
int hex_value(Ch c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Ch>
bool name_equals(const Ch* name, const TCharEntity& e) {
  for (int i = 0; i < e.nlen; ++i) {
    const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(name[i]));
    if (c != static_cast<uint8_t>(e.nameA[i])) return false;
  }
  return true;
}

// Shared by both widths; wide selects the UTF-16 decoder's leniency for
// numeric references in report mode.
template <typename Ch>
bool decode_entity(const Ch*& cursor, const Ch* end, TCharEntity& entity, int error_mode, bool wide) {
  const Ch* name = cursor + 1;
  // A fault: raise, read "&" as a plain character, or report with the cursor
  // at report_at.
  auto fail = [&](const char* message, const Ch* report_at) -> bool {
    if (error_mode == html_error_raise) throw EHtmlException(message);
    if (error_mode == html_error_literal) {
      entity = *lookups().amp;
      ++cursor;
      return true;
    }
    cursor = report_at;
    return false;
  };

  int name_length = -1;
  const Ch* p = name;
  for (int i = 0; i <= kMaxNameLength && p < end && *p != 0; ++i, ++p) {
    if (*p == ';') {
      name_length = i;
      break;
    }
  }
  if (name_length < 0) {
    const Ch* text_end = p;
    while (text_end < end && *text_end != 0) ++text_end;
    return fail(kUnterminated, text_end);
  }
  const Ch* after = name + name_length + 1;

  if (name_length > 0 && name[0] == '#') {
    const bool hex = name_length > 1 && (name[1] == 'x' || name[1] == 'X');
    const Ch* digit = name + (hex ? 2 : 1);
    const Ch* digits_end = name + name_length;
    uint32_t value = 0;  // at most seven digits: no overflow
    const char* fault = nullptr;
    if (digit == digits_end) fault = hex ? kBadHexDigit : kBadDecimalDigit;
    for (; digit < digits_end && fault == nullptr; ++digit) {
      const int v = hex ? hex_value(*digit) : (*digit >= '0' && *digit <= '9' ? *digit - '0' : -1);
      if (v < 0) {
        fault = hex ? kBadHexDigit : kBadDecimalDigit;
      } else {
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
    }
    if (fault == nullptr && value >= 0x10000) fault = kUnreachable;
    if (fault != nullptr && !(wide && error_mode == html_error_report)) return fail(fault, after);
    entity = hex ? kHexEntity : kDecEntity;
    entity.nlen = name_length;
    // A surrogate on its own is no character: U+FFFD, as HTML readers do. (Taken
    // as is, it would spell a raw byte through the lossless UTF-8 form.)
    entity.value = is_surrogate(value) ? kReplacementChar : static_cast<char16_t>(value & 0xFFFF);
    cursor = after;
    return true;
  }

  if (name_length >= kMinNameLength && name_length <= kMaxNameLength) {
    for (const TCharEntity* e : html_entities_of_length(name_length)) {
      if (name_equals(name, *e)) {
        entity = *e;
        cursor = after;
        return true;
      }
    }
  }
  return fail(kUnknown, after);
}

bool is_hex4(const char16_t* p, const char16_t* end) {
  if (end - p < 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (hex_value(p[i]) < 0) return false;
  }
  return true;
}

char16_t hex4_value(const char16_t* p) {
  return static_cast<char16_t>((hex_value(p[0]) << 12) | (hex_value(p[1]) << 8) | (hex_value(p[2]) << 4) |
                               hex_value(p[3]));
}

bool is_unicode_escape(const char16_t* p, const char16_t* end) {
  return end - p >= 6 && p[0] == u'\\' && p[1] == u'u' && is_hex4(p + 2, end);
}

// Decodes the "\uXXXX" escape at p, with the low half that follows a high
// surrogate, into out; returns the units of text used. A surrogate without its
// partner gives U+FFFD, as JSON readers do, so that an escape never spells the
// lone surrogates that carry raw bytes through the lossless UTF-8 form.
size_t decode_unicode_escape(const char16_t* p, const char16_t* end, char16_t out[2], size_t& out_count) {
  const char16_t unit = hex4_value(p + 2);
  if (unit >= 0xD800 && unit <= 0xDBFF && is_unicode_escape(p + 6, end)) {
    const char16_t low = hex4_value(p + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out[0] = unit;
      out[1] = low;
      out_count = 2;
      return 12;
    }
  }
  out[0] = is_surrogate(unit) ? kReplacementChar : unit;
  out_count = 1;
  return 6;
}

}  // namespace

int TCharEntityComparer::Compare(const TCharEntity& left, const TCharEntity& right) {
  if (left.value < right.value) return -1;
  return left.value > right.value ? 1 : 0;
}

std::span<const TCharEntity> html_entity_table() { return kEntities; }

std::span<const TCharEntity* const> html_entities_of_length(int length) {
  if (length < kMinNameLength || length > kMaxNameLength) return {};
  return lookups().by_length[static_cast<size_t>(length - kMinNameLength)];
}

const TCharEntity& html_entity_of_value(uint8_t value) { return *lookups().by_value[value]; }

bool html_decode_entity(const char16_t*& cursor, const char16_t* end, TCharEntity& entity, int error_mode) {
  return decode_entity(cursor, end, entity, error_mode, true);
}

bool html_decode_entity_a(const char*& cursor, const char* end, TCharEntity& entity, int error_mode) {
  return decode_entity(cursor, end, entity, error_mode, false);
}

bool html_decode_text(std::string_view text, std::string& out, int error_mode) {
  const std::u16string units = utf8_to_utf16(text);
  std::u16string result;
  result.reserve(units.size());
  const char16_t* p = units.data();
  const char16_t* end = p + units.size();
  bool ok = true;
  while (p < end && *p != 0) {
    const char16_t c = *p;
    if (c == u'\n' || c == u'\r') {
      result += u'\n';
      ++p;
      const char16_t partner = c == u'\n' ? u'\r' : u'\n';
      if (p < end && *p == partner) ++p;
    } else if (c == u'&') {
      TCharEntity entity;
      if (!html_decode_entity(p, end, entity, error_mode)) {
        ok = false;
        break;
      }
      result += entity.value;
    } else if (c == u'\\' && p + 1 < end && p[1] == u'u') {
      if (!is_hex4(p + 2, end)) {
        ok = false;
        break;
      }
      char16_t decoded[2];
      size_t count = 0;
      p += decode_unicode_escape(p, end, decoded, count);
      result.append(decoded, count);
    } else {
      result += c;
      ++p;
    }
  }
  out = utf16_to_utf8(result);
  return ok;
}

size_t json_unescape_in_place(std::string& text) {
  if (text.find("\\u") == std::string::npos) return text.size();
  std::u16string units = utf8_to_utf16(text);
  size_t write = 0;
  const char16_t* end = units.data() + units.size();
  for (size_t read = 0; read < units.size();) {
    if (is_unicode_escape(units.data() + read, end)) {
      char16_t decoded[2];
      size_t count = 0;
      read += decode_unicode_escape(units.data() + read, end, decoded, count);
      for (size_t i = 0; i < count; ++i) units[write++] = decoded[i];
    } else {
      units[write++] = units[read++];
    }
  }
  units.resize(write);
  text = utf16_to_utf8(units);
  return text.size();
}

std::string html_element(std::string_view content, std::string_view tag, std::span<const TKeyValue> attributes) {
  if (tag.empty()) return std::string(content);
  std::string out = "<";
  out += tag;
  for (const TKeyValue& attribute : attributes) {
    out += ' ';
    out += attribute.key;
    out += "=\"";
    for (const char c : attribute.value) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '>';
  out += content;
  out += "</";
  out += tag.substr(0, tag.find(' '));
  out += '>';
  return out;
}

std::string color_to_html(uint32_t color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint8_t component = static_cast<uint8_t>(color >> shift);
    out += kDigits[component >> 4];
    out += kDigits[component & 15];
  }
  return out;
}

}  // namespace qel

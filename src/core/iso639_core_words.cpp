// Unit words of the languages the program knows.
#include "core/iso639_core.h"

namespace qel {
namespace {

struct WordsRow {
  int32_t lcid;
  const char16_t* chars;  // six unit characters
  const char* one[6];
  const char* many[6];
  // Overrides of the common size and speed words; null keeps the common set.
  const char* const* size_bits;
  const char* const* size_bytes;
  const char* const* bits_per_sec;
  const char* const* bytes_per_sec;
};

constexpr const char* kCzechBits[6] = {"bit", "kb", "Mb", "Gb", "Tb", "Pb"};
constexpr const char* kCzechBitsPerSec[6] = {"bit/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"};
constexpr const char* kFrenchBytes[6] = {"o", "ko", "Mo", "Go", "To", "Po"};
constexpr const char* kFrenchBytesPerSec[6] = {"o/s", "ko/s", "Mo/s", "Go/s", "To/s", "Po/s"};
constexpr const char* kHebrewBytes[6] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr const char* kHebrewBytesPerSec[6] = {"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s"};
constexpr const char* kKoreanBytes[6] = {"B", "kB", "mB", "gB", "tB", "pB"};
constexpr const char* kKoreanBytesPerSec[6] = {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"};
constexpr const char* kShortBits[6] = {"b", "kb", "Mb", "Gb", "Tb", "Pb"};
constexpr const char* kShortBitsPerSec[6] = {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"};
constexpr const char* kRussianBits[6] = {"бит", "кбит", "Мбит", "Гбит", "Тбит", "Пбит"};
constexpr const char* kRussianBytes[6] = {"Б", "кб", "Мб", "Гб", "Тб", "Пб"};
constexpr const char* kRussianBitsPerSec[6] = {"бит/с", "кбит/с", "Мбит/с", "Гбит/с", "Тбит/с", "Пбит/с"};
constexpr const char* kRussianBytesPerSec[6] = {"Б/с", "кб/с", "Мб/с", "Гб/с", "Тб/с", "Пб/с"};

constexpr const char* kCommonBits[6] = {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"};
constexpr const char* kCommonBytes[6] = {"B", "kB", "MB", "GB", "TB", "PB"};
constexpr const char* kCommonBitsPerSec[6] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"};
constexpr const char* kCommonBytesPerSec[6] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"};

constexpr WordsRow kWords[] = {
    {0x0401, u"ثدسيشع", {"ثانية", "دقيقة", "ساعة", "يوم", "شهر", "عام"},
     {"ثوان", "دقائق", "ساعات", "ايام", "شهور", "سنوات"}, nullptr, nullptr, nullptr, nullptr},
    {0x0404, u"秒分小天個年", {"秒", "分鐘", "小時", "天", "個月", "年"}, {"秒", "分鐘", "小時", "天", "個月", "年"},
     nullptr, nullptr, nullptr, nullptr},
    {0x0405, u"smhdMr", {"sekunda", "minuta", "hodina", "den", "měsíc", "rok"},
     {"sekund", "minut", "hodin", "dní", "měsíců", "let"}, kCzechBits, nullptr, kCzechBitsPerSec, nullptr},
    {0x0407, u"zmstMj", {"sekunde", "minute", "stunde", "tag", "monat", "jahr"},
     {"sekunden", "minuten", "stunden", "tage", "monate", "jahre"}, nullptr, nullptr, nullptr, nullptr},
    {0x0408, u"δλώμμχ", {"δευτερόλεπτο", "λεπτό", "ώρα", "μέρα", "μήνα", "χρόνος"},
     {"δευτερόλεπτα", "λεπτά", "ώρες", "μέρες", "μήνες", "χρόνια"}, nullptr, nullptr, nullptr, nullptr},
    // English keeps the invariant words (filled in below).
    {0x0409, u"smhdMy", {"second", "minute", "hour", "day", "month", "year"},
     {"seconds", "minutes", "hours", "days", "months", "years"}, nullptr, nullptr, nullptr, nullptr},
    {0x040A, u"smhdMa", {"segundo", "minuto", "hora", "día", "mes", "año"},
     {"segundos", "minutos", "horas", "dias", "meses", "años"}, nullptr, nullptr, nullptr, nullptr},
    {0x040C, u"smhjMa", {"seconde", "minute", "heure", "jour", "mois", "an"},
     {"secondes", "minutes", "heures", "jours", "mois", "années"}, nullptr, kFrenchBytes, nullptr, kFrenchBytesPerSec},
    {0x040D, u"הדשיחש", {"השני", "דקה", "שעה", "יום", "חודש", "שנה"},
     {"שניות", "דקות", "שעות", "ימים", "חודשים", "שנים"}, nullptr, kHebrewBytes, nullptr, kHebrewBytesPerSec},
    {0x0410, u"smogMa", {"secondo", "minuto", "ora", "giorno", "mese", "anno"},
     {"secondi", "minuti", "ore", "giorni", "mesi", "anni"}, nullptr, nullptr, nullptr, nullptr},
    {0x0411, u"秒分時日ヶ年", {"秒", "分", "時間", "日", "ヶ月", "年"}, {"秒", "分", "時間", "日間", "ヶ月", "年"},
     nullptr, nullptr, nullptr, nullptr},
    {0x0412, u"초분시일개년", {"초", "분", "시간", "일", "개월", "년"}, {"초", "분", "시간", "일", "개월", "년"},
     nullptr, kKoreanBytes, nullptr, kKoreanBytesPerSec},
    {0x0413, u"smudMj", {"seconde", "minuut", "uur", "dag", "maand", "jaar"},
     {"seconden", "minuten", "uren", "dagen", "maanden", "jaar"}, kShortBits, nullptr, kShortBitsPerSec, nullptr},
    {0x0415, u"smgdMr", {"sekunda", "minuta", "godzina", "dzień", "miesiąc", "rok"},
     {"sekund", "minut", "godzin", "dni", "miesięcy", "lat"}, kShortBits, nullptr, kShortBitsPerSec, nullptr},
    {0x0416, u"smhdMa", {"segundo", "minuto", "hora", "dia", "mês", "ano"},
     {"segundos", "minutos", "horas", "dias", "meses", "anos"}, kShortBits, nullptr, kShortBitsPerSec, nullptr},
    {0x0419, u"смчдмг", {"секунда", "минута", "час", "день", "месяц", "год"},
     {"секунд", "минут", "часов", "дней", "месяцев", "лет"}, kRussianBits, kRussianBytes, kRussianBitsPerSec,
     kRussianBytesPerSec},
    {0x0804, u"秒分小天个年", {"秒", "分钟", "小时", "天", "个月", "年"}, {"秒", "分钟", "个小时", "天", "个月", "年"},
     nullptr, nullptr, nullptr, nullptr},
};

void fill(std::array<std::string, 6>& target, const char* const* words, const char* const* common) {
  const char* const* source = words ? words : common;
  for (size_t i = 0; i < 6; ++i) target[i] = source[i];
}

TLocaleDataStrings words_of(const WordsRow& row) {
  TLocaleDataStrings d;
  d.init_invariant();
  d.lcid = row.lcid;
  for (size_t i = 0; i < 6; ++i) {
    d.durations_chars[i] = row.chars[i];
    d.durations_one[i] = row.one[i];
    d.durations_many[i] = row.many[i];
  }
  if (row.lcid == 0x0409) return d;  // the invariant size and speed words
  fill(d.size_bits, row.size_bits, kCommonBits);
  fill(d.size_bytes, row.size_bytes, kCommonBytes);
  fill(d.bits_per_sec, row.bits_per_sec, kCommonBitsPerSec);
  fill(d.bytes_per_sec, row.bytes_per_sec, kCommonBytesPerSec);
  return d;
}

}  // namespace

bool find_locale_data_strings(int32_t lcid, TLocaleDataStrings& words) {
  for (const WordsRow& row : kWords) {
    if (row.lcid == lcid) {
      words = words_of(row);
      return true;
    }
  }
  // A regional or neutral locale takes the words of its language at the
  // default sublanguage.
  const int32_t language_default = (lcid & 0x3FF) | 0x400;
  for (const WordsRow& row : kWords) {
    if (row.lcid == language_default) {
      words = words_of(row);
      return true;
    }
  }
  words = TLocaleDataStrings{};
  words.init_invariant();
  return false;
}

}  // namespace qel

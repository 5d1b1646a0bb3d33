#include <array>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/core_interfaces.h"
#include "core/utf_convert.h"
#include "log/log_engine.h"
#include "log/log_helpers.h"
#include "log/log_objects.h"
#include "log/log_value_texts.h"

namespace qel {

namespace {

struct LineSource {
  ECheckValue checked;
  std::string text;
};

// The event's texts as lines: prefix by position (the middle line gets the
// center prefix), indent after the prefix of every line but the first, glyph
// and yes/no for check marks.
std::vector<std::string> make_lines(const TLogTextArray& texts, const ILogRootRef& root, int indent,
                                    std::string_view top_prefix, std::string_view center_prefix,
                                    std::string_view bottom_prefix, bool translated) {
  std::vector<std::string> lines;
  const size_t n = texts.size();
  lines.reserve(n);
  const size_t m = n / 2;
  for (size_t i = 0; i < n; ++i) {
    const ILogTextFormatEntryRef& entry = texts[i];
    std::string line(i < m ? top_prefix : (i == m ? center_prefix : bottom_prefix));
    if (i > 0 && indent > 0) line.append(static_cast<size_t>(indent), ' ');
    const ECheckValue check = entry->checked();
    const std::string body = translated ? entry->translated_text() : entry->text();
    if (check == cv_nothing) {
      line += body;
    } else {
      const unsigned index = check < kCheckValueCount ? check : 0;
      line += root ? root->check_string(static_cast<ECheckValue>(index)) : log_check_glyphs[index];
      line += ' ';
      line += body;
      if (check == cv_checkbox_with_check) line += translated ? " " + translate("(yes)", true) : " (yes)";
      if (check == cv_black_square_button) line += translated ? " " + translate("(no)", true) : " (no)";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

size_t char_count(std::string_view text) { return utf16_length(text); }

// Two decimals of at most four significant digits, with the settings' separators.
std::string percent_text(double value, const TFormatSettings& settings) {
  double rounded = value;
  if (value != 0 && std::isfinite(value)) {
    const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    const double factor = std::pow(10.0, 4 - digits);
    rounded = std::round(value * factor) / factor;
  }
  return Format("%.2n", {rounded}, settings);
}

std::string file_name_part(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<std::string> TLogEvent::gettextArrayWithIndent(int indent, std::string_view top_prefix,
                                                           std::string_view center_prefix,
                                                           std::string_view bottom_prefix) {
  ILogRootRef root;
  find_root(root);
  return make_lines(text_list(), root, indent, top_prefix, center_prefix, bottom_prefix, false);
}

std::vector<std::string> TLogEvent::gettranslatedtextArrayWithIndent(int indent, std::string_view top_prefix,
                                                                     std::string_view center_prefix,
                                                                     std::string_view bottom_prefix) {
  ILogRootRef root;
  find_root(root);
  return make_lines(text_list(), root, indent, top_prefix, center_prefix, bottom_prefix, true);
}

std::string TLogEvent::gettextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                         std::string_view center_prefix, std::string_view bottom_prefix) {
  return join(gettextArrayWithIndent(indent, top_prefix, center_prefix, bottom_prefix), separator);
}

std::string TLogEvent::gettranslatedtextWithIndent(int indent, std::string_view separator,
                                                   std::string_view top_prefix, std::string_view center_prefix,
                                                   std::string_view bottom_prefix) {
  return join(gettranslatedtextArrayWithIndent(indent, top_prefix, center_prefix, bottom_prefix), separator);
}

std::string TLogEvent::text() { return gettextWithIndent(0, "\n", {}, {}, {}); }
std::string TLogEvent::translated_text() { return gettranslatedtextWithIndent(0, "\n", {}, {}, {}); }

TLogEvent::PrintSnapshot TLogEvent::print_snapshot() {
  PrintSnapshot snap;
  std::shared_lock lock(FMrew);
  snap.kind = Flog_type;
  snap.when = Fwhen;
  snap.last_when = last_when_value();
  snap.ticks = Fwhen_ticks;
  snap.category = FCategory;
  snap.context = FContext;
  snap.texts = FTexts;
  snap.elapsed = FChrono.Elapsed().Ticks;
  return snap;
}

std::string TLogEvent::item_value(Log_info_item item, const PrintSnapshot& snap, const ILogRootRef& root,
                                  const TFormatSettings& settings, int group_indent,
                                  std::string_view line_separator) {
  const ILogGroupRef p = parent();
  const int64_t elapsed = snap.elapsed;
  switch (item) {
    case lii_index:
      return std::to_string(p ? p->event_index(self()) : -1);
    case lii_depth:
      return std::to_string(depth());
    case lii_indent:
      return std::string(static_cast<size_t>(std::max(0, depth() * group_indent)), ' ');
    case lii_group:
      return p ? p->group_id() : std::string();
    case lii_category:
      return snap.category;
    case lii_id:
      return std::to_string(Nmuid);
    case lii_thread_id:
      return std::to_string(Fthread_id);
    case lii_type:
      return log_kind_name(snap.kind);
    case lii_ticks:
      return std::to_string(snap.ticks);
    case lii_ticks_relative:
      return std::to_string(log_ticks_difference(snap.ticks, p ? p->ticks() : 0));
    case lii_date:
      return FormatDateTime(settings.LongDateFormat, snap.when, settings);
    case lii_date_short:
      return FormatDateTime(settings.ShortDateFormat, snap.when, settings);
    case lii_time:
      return FormatDateTime(settings.LongTimeFormat, snap.when, settings);
    case lii_time_short:
      return FormatDateTime(settings.ShortTimeFormat, snap.when, settings);
    case lii_time_relative:
      return log_duration_text(snap.when - (p ? p->when() : 0));
    case lii_last_date:
      return FormatDateTime(settings.LongDateFormat, snap.last_when, settings);
    case lii_last_date_short:
      return FormatDateTime(settings.ShortDateFormat, snap.last_when, settings);
    case lii_last_time:
      return FormatDateTime(settings.LongTimeFormat, snap.last_when, settings);
    case lii_last_time_short:
      return FormatDateTime(settings.ShortTimeFormat, snap.last_when, settings);
    case lii_last_time_relative:
      return log_duration_text(snap.last_when - (p ? p->when() : 0));
    case lii_duration:
      return log_duration_text(snap.last_when - snap.when);
    case lii_repeat_count:
      return std::to_string(FRepeat_count.load());
    case lii_add_count:
      return std::to_string(snap.texts.size());
    case lii_text:
      return join(make_lines(snap.texts, root, 0, {}, {}, {}, false), line_separator);
    case lii_indent_text:
      return join(make_lines(snap.texts, root, 2, {}, {}, {}, false), line_separator);
    case lii_pid:
      return std::to_string(log_process_id);
    case lii_module:
      return file_name_part(log_module_name);
    case lii_context:
      return snap.context ? snap.context->prefix() : std::string();
    case lii_child_count:
      return std::to_string(child_count());
    case lii_chrono_microseconds:
      return std::to_string(std::llround(double(elapsed) * 1e6 / double(perf_frequency)));
    case lii_chrono_milliseconds:
      return std::to_string(THRTimeStamp{elapsed}.ToWholeMilliseconds());  // no product to overflow
    case lii_chrono_seconds:
      return std::to_string(elapsed / perf_frequency);
    case lii_chrono_time:
      return THRTimeStamp{elapsed}.ToTextMs();
    case lii_chrono_time_short:
      return THRTimeStamp{elapsed}.ToText();
    case lii_chrono_percent: {
      double percent = 100.0;
      if (p) {
        const int64_t total = p->chrono_elapsed_ticks();
        percent = total == 0 ? 0.0 : double(elapsed) * 100.0 / double(total);
      }
      return percent_text(percent, settings);
    }
    case lii_text_translated:
      return join(make_lines(snap.texts, root, 0, {}, {}, {}, true), line_separator);
    case lii_indent_text_translated:
      return join(make_lines(snap.texts, root, 2, {}, {}, {}, true), line_separator);
    case nb_info_items:
      break;
  }
  return {};
}

std::string TLogEvent::preprocess(std::string_view fmt, bool use_width, std::string_view line_separator) {
  if (fmt.empty()) return {};
  ILogRootRef root;
  find_root(root);
  const TFormatSettings settings = root ? root->format_settings() : log_default_format_settings();
  const int group_indent = root ? root->group_indent() : kLogDefaultGroupIndent;
  // One consistent copy of this event's fields, taken under its reader lock;
  // values that come from the parent, root or context are asked of those
  // objects afterwards, so no lock is held while another is taken.
  const PrintSnapshot snap = print_snapshot();

  std::array<std::optional<std::string>, kLogInfoItemCount> values;
  std::string out;
  out.reserve(fmt.size() + 64);
  size_t i = 0;
  while (i < fmt.size()) {
    int found = -1;
    for (int item = 0; item < kLogInfoItemCount; ++item) {
      const std::string_view placeholder = log_placeholders[item];
      if (fmt.compare(i, placeholder.size(), placeholder) == 0) {
        found = item;
        break;
      }
    }
    if (found < 0) {
      out += fmt[i++];
      continue;
    }
    auto& value = values[found];
    if (!value) {
      value = item_value(static_cast<Log_info_item>(found), snap, root, settings, group_indent, line_separator);
      const int width = log_item_formats[found].width;
      if (use_width && width > 0) {
        const size_t chars = char_count(*value);
        if (chars < static_cast<size_t>(width)) value->append(static_cast<size_t>(width) - chars, ' ');
      }
    }
    out += *value;
    i += log_placeholders[found].size();
  }
  return out;
}

std::string TLogEvent::print(ILogEventDupeSet* dupe_check, int group_indent, std::string_view aheader,
                             bool localised, bool) {
  if (dupe_check) {
    const ILogEventRef me = self();
    if (dupe_check->contains(me)) return {};
    dupe_check->add(me);
  }
  const std::string header = preprocess(aheader, true, "\r\n");
  const std::string pad(static_cast<size_t>(std::max(0, depth() * group_indent)), ' ');
  const TLogTextArray texts = text_list();
  if (texts.empty()) return header + "\n";
  ILogRootRef root;
  find_root(root);
  if (texts.size() == 1) {
    return header + pad + make_lines(texts, root, 0, kLogBar, kLogTee, kLogBar, localised)[0] + "\n";
  }
  const auto lines = make_lines(texts, root, group_indent / 2, kLogBar, kLogTee, kLogBar, localised);
  std::string out = header + pad + lines[0] + "\n";
  const std::string continuation = pad + std::string(char_count(header), ' ');
  for (size_t i = 1; i < lines.size(); ++i) out += continuation + lines[i] + "\n";
  return out;
}

std::string TLogEvent::print_category(std::string_view aCategory, int group_indent, std::string_view aheader,
                                      bool localised, bool) {
  if (aCategory != category()) return {};
  const std::string header = preprocess(aheader, true, "\r\n");
  const std::string pad(static_cast<size_t>(std::max(0, depth() * group_indent)), ' ');
  const TLogTextArray texts = text_list();
  if (texts.empty()) return header + "\n";
  ILogRootRef root;
  find_root(root);
  if (texts.size() == 1) {
    return header + pad + make_lines(texts, root, 0, kLogBar, kLogTee, kLogBar, localised)[0] + "\n";
  }
  const int indent = static_cast<int>(char_count(header) + char_count(pad));
  return header + pad + join(make_lines(texts, root, indent, kLogBar, kLogTee, kLogBar, localised), "\n") + "\n";
}

}  // namespace qel

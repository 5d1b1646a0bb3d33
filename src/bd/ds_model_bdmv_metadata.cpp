#include "bd/ds_model_bdmv_metadata.h"

#include <pugixml.hpp>

#include <cstring>
#include <exception>
#include <vector>

#include "bd/ds_base_bytes.h"
#include "bd/ds_base_paths.h"
#include "core/core_interfaces.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "os/file_copy.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/file_system.h"

namespace qel {

namespace {

// The generated thumbnails, in the order of the document.
constexpr int kGeneratedSizes[2][2] = {{416, 240}, {640, 360}};

// name inside folder; a bare name when there is no folder.
std::string in_folder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : path_include_trailing_delimiter(folder) + name;
}

// The picture file an href names beside the metadata file: "./" (optional)
// and a plain file name. Empty for anything that could leave the folder.
std::string plain_thumbnail_name(std::string_view href) {
  if (href.starts_with("./")) href.remove_prefix(2);
  if (href.empty() || href.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      href.find("..") != std::string_view::npos)
    return {};
  return std::string(href);
}

// Every element of that name below root, in document order. Iterative: the
// depth of a document is the file's to choose.
std::vector<pugi::xml_node> elements_named(const pugi::xml_node& root, const char* name) {
  std::vector<pugi::xml_node> found;
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0) found.push_back(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling() && node != root) node = node.parent();
    if (!node || node == root) break;
    node = node.next_sibling();
  }
  return found;
}

std::string read_whole_stream(TStream& stream) {
  stream.SetPosition(0);
  std::string text;
  char buffer[65536];
  for (;;) {
    const int64_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void append_reference(std::string& out, uint32_t code) {
  out += Format(code < 0x100 ? "&#x%.2X;" : "&#x%.4X;", {code});
}

// Files written under temporary names in one folder, renamed onto their
// final names together at the end; whatever was not renamed is removed.
class TPendingFiles {
 public:
  explicit TPendingFiles(std::string folder) : FFolder(std::move(folder)) {}
  ~TPendingFiles() {
    for (const Pending& file : FFiles)
      if (!file.renamed) fs_remove_file(file.temporary);
  }
  TPendingFiles(const TPendingFiles&) = delete;
  TPendingFiles& operator=(const TPendingFiles&) = delete;

  // A new empty file beside the final one; empty when none can be made.
  std::string add(const std::string& final_name, bool replace) {
    const std::string temporary = temp_file_name("~bdmt", false, FFolder);
    if (!temporary.empty()) FFiles.push_back({temporary, in_folder(FFolder, final_name), replace, false});
    return temporary;
  }

  // Renames every file in order; false at the first that fails.
  bool commit() {
    for (Pending& file : FFiles) {
      if (!fs_rename(file.temporary, file.final_path, file.replace)) return false;
      file.renamed = true;
    }
    return true;
  }

 private:
  struct Pending {
    std::string temporary;
    std::string final_path;
    bool replace;
    bool renamed;
  };
  std::string FFolder;
  std::vector<Pending> FFiles;
};

struct TThumbnailEntry {
  std::string name;
  int width = 0;
  int height = 0;
};

std::string document_text(const std::string& title, const std::vector<TThumbnailEntry>& thumbnails) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  const auto line = [&text](int level, const std::string& content) {
    text.append(static_cast<size_t>(2 * level), ' ');
    text += content;
    text += "\r\n";
  };
  line(1,
       "<disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:schemaLocation=\"urn:BDA:bdmv;disclib disclib.xsd\">");
  line(2, "<di:discinfo xmlns:di=\"urn:BDA:bdmv;discinfo\">");
  line(3, "<di:title>");
  const std::string name = bdmt_escape(title);
  line(4, name.empty() ? "<di:name/>" : "<di:name>" + name + "</di:name>");
  line(3, "</di:title>");
  if (!thumbnails.empty()) {
    line(3, "<di:description>");
    for (const TThumbnailEntry& thumbnail : thumbnails)
      line(4, "<di:thumbnail href=\"" + bdmt_escape("./" + thumbnail.name) + "\" size=\"" +
                  Format("%dx%d", {thumbnail.width, thumbnail.height}) + "\"/>");
    line(3, "</di:description>");
  }
  line(2, "</di:discinfo>");
  line(1, "</disclib>");
  return text;
}

}  // namespace

// ------------------------------------------------------------ picture sizes

bool picture_stream_dimensions(TStream& stream, int& width, int& height) {
  try {
    stream.SetPosition(0);
    const std::vector<uint8_t> head = bd_read_bytes(stream, 2, "picture signature");
    if (head[0] == 0xFF && head[1] == 0xD8) {
      // JPEG: markers up to the first frame header.
      for (;;) {
        uint8_t marker = bd_read_u8(stream, "JPEG marker");
        if (marker != 0xFF) return false;
        while (marker == 0xFF) marker = bd_read_u8(stream, "JPEG marker");
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame header
        const uint16_t length = bd_read_u16(stream, "JPEG segment length");
        if (length < 2) return false;
        const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame_header) {
          bd_skip(stream, length - 2, "JPEG segment");
          continue;
        }
        bd_skip(stream, 1, "JPEG sample precision");
        height = bd_read_u16(stream, "JPEG height");
        width = bd_read_u16(stream, "JPEG width");
        return width > 0 && height > 0;
      }
    }
    static constexpr uint8_t kPngRest[6] = {0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (head[0] != 0x89 || head[1] != 0x50) return false;
    const std::vector<uint8_t> rest = bd_read_bytes(stream, 6, "PNG signature");
    if (!std::equal(rest.begin(), rest.end(), kPngRest)) return false;
    bd_skip(stream, 4, "PNG chunk length");
    if (bd_read_chars(stream, 4, "PNG chunk type") != "IHDR") return false;
    const uint32_t png_width = bd_read_u32(stream, "PNG width");
    const uint32_t png_height = bd_read_u32(stream, "PNG height");
    if (png_width == 0 || png_height == 0 || png_width > INT32_MAX || png_height > INT32_MAX) return false;
    width = static_cast<int>(png_width);
    height = static_cast<int>(png_height);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool picture_file_dimensions(const std::string& path, int& width, int& height) {
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(path);
  return file->opened() && picture_stream_dimensions(*file, width, height);
}

// ------------------------------------------------------------ escaping

std::string bdmt_escape(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    switch (code) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      case '\t': case '\n': case '\r': out += static_cast<char>(code); continue;
      default: break;
    }
    // Not characters of XML 1.0, not even as references: control characters,
    // unpaired surrogate halves and the two non-characters U+FFFE and U+FFFF.
    if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) continue;
    if (code < 0x80)
      out += static_cast<char>(code);
    else
      append_reference(out, code);
  }
  return out;
}

// ------------------------------------------------------------ one metadata file

void THdBdmT::SetThumbnails(const TStringList& value) {
  if (&value == &FThumbnails) return;
  FThumbnails.Clear();
  for (int i = 0; i < value.Count(); ++i) FThumbnails.Add(value.Strings(i));
}

void THdBdmT::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<THdBdmT*>(&target);
  if (entry == nullptr || entry == this) return;
  entry->SetThumbnails(FThumbnails);
  entry->FTitle = FTitle;
  entry->FLanguage = FLanguage;
  entry->FIsCorrupted = FIsCorrupted;
}

bool THdBdmT::Load(TStream* stream, const std::string& file_name) {
  if (stream == nullptr) {
    FIsCorrupted = true;
    return false;
  }
  const std::string text = read_whole_stream(*stream);

  const std::string name = path_extract_name(file_name);
  const std::string code = name.size() > 5 ? path_extract_name_no_ext(name.substr(5)) : std::string();
  ILocaleRef locale;
  const auto international = get_international();
  // ISO 639-1 and 639-2 codes, and English language names for longer texts.
  const EIntlSearchCriterias criteria{EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2,
                                      EIntlSearchCriteria::sc_lang_eng};
  if (code.empty() || !international || !international->try_find(code, locale, criteria) || !locale) {
    FIsCorrupted = true;
    return false;
  }
  FLanguage = locale->iso639_2_lang_code();

  FTitle.clear();
  FThumbnails.Clear();
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
    FIsCorrupted = true;
    return false;
  }

  bool found = false;
  const std::vector<pugi::xml_node> names = elements_named(document, "di:name");
  if (!names.empty()) {
    FTitle = names.front().text().get();
    found = true;
  }

  const std::string folder = path_extract_dir(file_name);
  for (const pugi::xml_node& thumbnail : elements_named(document, "di:thumbnail")) {
    const pugi::xml_attribute href = thumbnail.attribute("href");
    if (!href) continue;
    const std::string plain = plain_thumbnail_name(href.value());
    const std::string path = plain.empty() ? std::string() : resolve_existing_path(in_folder(folder, plain));
    if (path.empty() || !file_exists(path)) {
      FIsCorrupted = true;
      continue;
    }
    FThumbnails.Add(path);
    found = true;
  }
  return found;
}

bool THdBdmT::Save(const std::string& folder) {
  try {
    TPendingFiles files(folder);
    std::vector<TThumbnailEntry> described;
    if (FThumbnails.Count() > 0) {
      for (int i = 0; i < FThumbnails.Count(); ++i) {
        const std::string& source = FThumbnails.Strings(i);
        TThumbnailEntry entry{path_extract_name(source)};
        for (const TThumbnailEntry& earlier : described)
          if (earlier.name == entry.name) return false;
        if (path_exists(in_folder(folder, entry.name), false)) return false;
        if (!picture_file_dimensions(source, entry.width, entry.height)) return false;
        const std::string temporary = files.add(entry.name, false);
        if (temporary.empty() || copy_file(source, temporary, false, nullptr) != 0) return false;
        described.push_back(entry);
      }
    } else if (RessourcePict && !RessourcePict->is_empty()) {
      for (const auto& size : kGeneratedSizes) {
        const TThumbnailEntry entry{Format("BL_BD_metadata%d.jpeg", {size[0]}), size[0], size[1]};
        const std::string temporary = files.add(entry.name, true);
        if (temporary.empty() || !RessourcePict->write_jpeg(temporary, entry.width, entry.height)) return false;
        described.push_back(entry);
      }
    }

    const std::string document = document_text(FTitle, described);
    const std::string temporary = files.add("bdmt_" + FLanguage + ".xml", true);
    if (temporary.empty()) return false;
    {
      const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToWrite(temporary, false, true);
      if (!file->opened()) return false;
      file->WriteBuffer(document.data(), static_cast<int64_t>(document.size()));
    }
    return files.commit();
  } catch (const std::exception&) {
    return false;
  }
}

// ------------------------------------------------------------ collection

THdBdmT* THDBdmTCollection::FindByLanguage(const std::string& lang) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Language() == lang) return GetItem(i);
  return nullptr;
}

}  // namespace qel

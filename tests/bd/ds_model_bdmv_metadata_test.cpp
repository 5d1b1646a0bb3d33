#include "bd/ds_model_bdmv_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bd_test_files.h"
#include "jpeg_test_picture.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kTitle = "Tom & Jerry <\xC3\xA9> \xF0\x9F\x98\x80";  // "é" and an emoji
const std::string kEscapedTitle = "Tom &amp; Jerry &lt;&#xE9;&gt; &#x1F600;";

std::string expected_document(const std::string& escaped_title, const std::vector<std::string>& thumbnails) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "  <disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"urn:BDA:bdmv;disclib disclib.xsd\">\r\n"
      "    <di:discinfo xmlns:di=\"urn:BDA:bdmv;discinfo\">\r\n"
      "      <di:title>\r\n"
      "        <di:name>" +
      escaped_title +
      "</di:name>\r\n"
      "      </di:title>\r\n";
  if (!thumbnails.empty()) {
    text += "      <di:description>\r\n";
    for (const std::string& thumbnail : thumbnails) text += "        " + thumbnail + "\r\n";
    text += "      </di:description>\r\n";
  }
  return text + "    </di:discinfo>\r\n  </disclib>\r\n";
}

bool load_file(THdBdmT& entry, const std::string& path) {
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(path);
  return entry.Load(file->opened() ? file.get() : nullptr, path);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The header of a PNG file: signature and IHDR chunk (enough for its size).
std::vector<uint8_t> png_header(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  bytes.resize(bytes.size() + 8);
  test::put_be32(bytes, 16, width);
  test::put_be32(bytes, 20, height);
  bytes.insert(bytes.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

TEST(BdMetadata, EscapesForTheDocument) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text 123", "plain text 123"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"nul\0bell\x07vt\x0B" "ff\x0C" "esc\x1B" "del\x7F"s, "nulbellvtffescdel\x7F"},
      {"\xC3\xA9\xC3\xBF", "&#xE9;&#xFF;"},
      {"\xE2\x82\xAC", "&#x20AC;"},
      {"\xF0\x9F\x98\x80\xF0\x9D\x84\x9E", "&#x1F600;&#x1D11E;"},
      {"\xEF\xBF\xBE", ""},  // U+FFFE is no XML character
  };
  for (const Case& c : cases) EXPECT_EQ(bdmt_escape(c.text), c.escaped) << c.text;
}

TEST(BdMetadata, PictureSizesFromTheirHeaders) {
  test::TempFolder folder;
  ASSERT_TRUE(test::write_test_jpeg(folder / "a.jpg", 123, 45));
  test::write_file_bytes(folder / "b.png", png_header(640, 360));
  std::vector<uint8_t> jpeg = test::read_file_bytes(folder / "a.jpg");
  test::write_file_bytes(folder / "cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 30));
  test::write_file_bytes(folder / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  std::vector<uint8_t> bad_png = png_header(1, 1);
  bad_png[13] = 'X';
  test::write_file_bytes(folder / "c.png", bad_png);

  struct Case {
    const char* name;
    bool readable;
    int width, height;
  } cases[] = {
      {"a.jpg", true, 123, 45}, {"b.png", true, 640, 360}, {"cut.jpg", false, 0, 0},
      {"text.jpg", false, 0, 0}, {"c.png", false, 0, 0},  {"missing.jpg", false, 0, 0},
  };
  for (const Case& c : cases) {
    int width = 0, height = 0;
    EXPECT_EQ(picture_file_dimensions(folder / c.name, width, height), c.readable) << c.name;
    if (!c.readable) continue;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

TEST(BdMetadata, SaveWithGeneratedThumbnailsWritesTheExactDocument) {
  test::TempFolder folder;
  THdBdmT entry;
  entry.SetLanguage("eng");
  entry.SetTitle(kTitle);
  entry.RessourcePict = std::make_shared<test::TJpegTestPicture>(1920, 1080);
  ASSERT_TRUE(entry.Save(folder.path()));
  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{"BL_BD_metadata416.jpeg", "BL_BD_metadata640.jpeg", "bdmt_eng.xml"}));
  const std::string xml = test::read_file_text(folder / "bdmt_eng.xml");
  EXPECT_EQ(xml, expected_document(kEscapedTitle, {"<di:thumbnail href=\"./BL_BD_metadata416.jpeg\" size=\"416x240\"/>",
                                                   "<di:thumbnail href=\"./BL_BD_metadata640.jpeg\" size=\"640x360\"/>"}));
  for (auto [name, width, height] : {std::tuple{"BL_BD_metadata416.jpeg", 416, 240}, {"BL_BD_metadata640.jpeg", 640, 360}}) {
    int w = 0, h = 0;
    ASSERT_TRUE(picture_file_dimensions(folder / name, w, h)) << name;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }
  // xmllint judges the document well-formed.
  EXPECT_EQ(std::system(("xmllint --noout '" + folder / "bdmt_eng.xml" + "'").c_str()), 0);

  // Load, save and load again keep the title (decoded once, escaped once).
  THdBdmT back;
  ASSERT_TRUE(load_file(back, folder / "bdmt_eng.xml"));
  EXPECT_FALSE(back.Corrupted());
  EXPECT_EQ(back.Title(), kTitle);
  EXPECT_EQ(back.Language(), "eng");
  ASSERT_EQ(back.Thumbnails().Count(), 2);
  EXPECT_EQ(back.Thumbnails().Strings(0), folder / "BL_BD_metadata416.jpeg");

  test::TempFolder second;
  ASSERT_TRUE(back.Save(second.path()));
  EXPECT_EQ(test::read_file_text(second / "bdmt_eng.xml"), xml);
  THdBdmT again;
  ASSERT_TRUE(load_file(again, second / "bdmt_eng.xml"));
  EXPECT_EQ(again.Title(), kTitle);
  EXPECT_EQ(test::read_file_bytes(second / "BL_BD_metadata640.jpeg"), test::read_file_bytes(folder / "BL_BD_metadata640.jpeg"));
}

TEST(BdMetadata, SaveWithoutPicturesHasNoDescription) {
  test::TempFolder folder;
  THdBdmT entry;
  entry.SetLanguage("fra");
  entry.SetTitle("Le film");
  entry.RessourcePict = std::make_shared<test::TJpegTestPicture>(0, 0);
  ASSERT_TRUE(entry.Save(folder.path()));
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"bdmt_fra.xml"});
  EXPECT_EQ(test::read_file_text(folder / "bdmt_fra.xml"), expected_document("Le film", {}));

  THdBdmT empty;
  empty.SetLanguage("deu");
  ASSERT_TRUE(empty.Save(folder.path()));
  EXPECT_NE(test::read_file_text(folder / "bdmt_deu.xml").find("        <di:name/>\r\n"), std::string::npos);
}

TEST(BdMetadata, ListedThumbnailsAreCopiedNeverReplaced) {
  test::TempFolder sources;
  test::TempFolder target;
  ASSERT_TRUE(test::write_test_jpeg(sources / "front.jpg", 416, 240));
  test::write_file_bytes(sources / "back.png", png_header(640, 360));
  THdBdmT entry;
  entry.SetLanguage("eng");
  entry.SetTitle("Disc");
  TStringList thumbnails;
  thumbnails.Add(sources / "front.jpg");
  thumbnails.Add(sources / "back.png");
  entry.SetThumbnails(thumbnails);
  entry.RessourcePict = std::make_shared<test::TJpegTestPicture>(100, 100);  // listed files win
  ASSERT_TRUE(entry.Save(target.path()));
  EXPECT_EQ(names_in(target.path()), (std::vector<std::string>{"back.png", "bdmt_eng.xml", "front.jpg"}));
  EXPECT_EQ(test::read_file_text(target / "bdmt_eng.xml"),
            expected_document("Disc", {"<di:thumbnail href=\"./front.jpg\" size=\"416x240\"/>",
                                       "<di:thumbnail href=\"./back.png\" size=\"640x360\"/>"}));
  EXPECT_EQ(test::read_file_bytes(target / "front.jpg"), test::read_file_bytes(sources / "front.jpg"));

  // A second save finds the thumbnails there: it fails and leaves the old files.
  const std::string before = test::read_file_text(target / "bdmt_eng.xml");
  entry.SetTitle("Changed");
  EXPECT_FALSE(entry.Save(target.path()));
  EXPECT_EQ(test::read_file_text(target / "bdmt_eng.xml"), before);
  EXPECT_EQ(names_in(target.path()), (std::vector<std::string>{"back.png", "bdmt_eng.xml", "front.jpg"}));

  // A thumbnail whose size cannot be read, and two of one name, fail too.
  test::TempFolder other;
  test::write_file_bytes(sources / "odd.jpg", {1, 2, 3});
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{sources / "odd.jpg"}, std::vector<std::string>{sources / "front.jpg", sources / "front.jpg"}}) {
    TStringList list;
    for (const std::string& file : files) list.Add(file);
    entry.SetThumbnails(list);
    EXPECT_FALSE(entry.Save(other.path()));
    EXPECT_TRUE(names_in(other.path()).empty());
  }
  EXPECT_FALSE(entry.Save(other / "missing_folder"));
}

TEST(BdMetadata, LoadCases) {
  test::TempFolder folder;
  ASSERT_TRUE(test::write_test_jpeg(folder / "thumb.jpg", 16, 16));
  const auto document = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<disclib xmlns=\"urn:BDA:bdmv;disclib\">"
           "<di:discinfo xmlns:di=\"urn:BDA:bdmv;discinfo\">" +
           body + "</di:discinfo></disclib>";
  };
  const std::string title = "<di:title><di:name>Mon film</di:name></di:title>";
  const auto thumbnail = [](const std::string& href) {
    return "<di:description><di:thumbnail href=\"" + href + "\" size=\"16x16\"/></di:description>";
  };
  struct Case {
    const char* file;
    std::string text;
    bool result;
    bool corrupted;
    const char* language;
    const char* title;
    int thumbnails;
  } cases[] = {
      {"bdmt_fra.xml", document(title), true, false, "fra", "Mon film", 0},
      {"bdmt_en.xml", document(title + thumbnail("./thumb.jpg")), true, false, "eng", "Mon film", 1},
      {"bdmt_german.xml", document(thumbnail("thumb.jpg")), true, false, "deu", "", 1},
      {"bdmt_xyz.xml", document(title), false, true, "", "", 0},
      {"bdmt_eng.xml", document(title + thumbnail("./missing.jpg")), true, true, "eng", "Mon film", 0},
      {"bdmt_eng.xml", document(title + thumbnail("../thumb.jpg")), true, true, "eng", "Mon film", 0},
      {"bdmt_eng.xml", document(title + thumbnail("/etc/passwd")), true, true, "eng", "Mon film", 0},
      {"bdmt_eng.xml", document(title + thumbnail("a/b.jpg")), true, true, "eng", "Mon film", 0},
      {"bdmt_eng.xml", document(title + thumbnail("..\\thumb.jpg")), true, true, "eng", "Mon film", 0},
      {"bdmt_eng.xml", document(thumbnail("../thumb.jpg")), false, true, "eng", "", 0},
      {"bdmt_eng.xml", document("<di:title><di:name>A &amp;amp; B &#xE9;</di:name></di:title>"), true, false, "eng",
       "A &amp; B \xC3\xA9", 0},
      {"bdmt_eng.xml", "<disclib><di:name>unclosed", false, true, "eng", "", 0},
      {"bdmt_eng.xml", document(""), false, false, "eng", "", 0},
  };
  for (const Case& c : cases) {
    const std::string path = folder / c.file;
    test::write_file_bytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    THdBdmT entry;
    EXPECT_EQ(load_file(entry, path), c.result) << c.text;
    EXPECT_EQ(entry.Corrupted(), c.corrupted) << c.text;
    EXPECT_EQ(entry.Language(), c.language) << c.text;
    EXPECT_EQ(entry.Title(), c.title) << c.text;
    EXPECT_EQ(entry.Thumbnails().Count(), c.thumbnails) << c.text;
    fs::remove(path);
  }
  THdBdmT no_stream;
  EXPECT_FALSE(no_stream.Load(nullptr, folder / "bdmt_eng.xml"));
  EXPECT_TRUE(no_stream.Corrupted());
}

TEST(BdMetadata, CollectionFindsAndCopies) {
  THDBdmTCollection entries;
  entries.Add()->SetLanguage("fra");
  THdBdmT& english = *entries.Add();
  english.SetLanguage("eng");
  english.SetTitle("Title");
  TStringList thumbnails;
  thumbnails.Add("/x/a.jpg");
  english.SetThumbnails(thumbnails);
  EXPECT_EQ(entries.FindByLanguage("eng"), &english);
  EXPECT_EQ(entries.FindByLanguage("ENG"), nullptr);

  THDBdmTCollection copy;
  copy.Assign(entries);
  ASSERT_EQ(copy.Count(), 2);
  const THdBdmT& copied = *copy.FindByLanguage("eng");
  EXPECT_EQ(copied.Title(), "Title");
  ASSERT_EQ(copied.Thumbnails().Count(), 1);
  EXPECT_EQ(copied.Thumbnails().Strings(0), "/x/a.jpg");
}

}  // namespace
}  // namespace qel

// The dialogs' texts through the program's configuration object: lookups with their fallbacks,
// the code page of the language file, colour ranges, item translation, the language font and
// the toolkit's folder the programs read from.
#include "guictl/application.h"
#include "guictl/com_apartment.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "testkit/TempDir.h"

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "qt_printers.h"
#include <string>

namespace {

namespace fs = std::filesystem;

// A toolkit folder of the test's own with its settings and an English language file.
class DialogTexts : public ::testing::Test {
  protected:
    // Everything the loader may read from the environment is fixed before a test loads anything.
    // LC_ALL and LC_MESSAGES outrank LANG, so they have to go for "C" to count. The language
    // folder is made here because neither ofstream nor copy_file creates a missing directory.
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", data_.path().c_str(), 1);
        setenv("LANG", "C", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        fs::create_directories(folder_.file("language"));
    }
    // Runs before folder_ and data_ are destroyed, so the configuration is released while both
    // folders' objects still exist.
    void TearDown() override {
        gui::ReleaseConfiguration();
        unsetenv("VCI_PROGRAMDATA");
    }
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the next load. Binary mode keeps each byte as given, which the code page rows depend on.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_.file(name), std::ios::binary) << text;
    }
    // Loads the folder with these settings and, when given, this language file (else the
    // project's English file).
    void load(const std::string& settings, const std::string& language = "") {
        // The settings land in the same [Toolkit] section behind the language, so callers pass
        // bare key=value lines, each with its own line end.
        write("toolkit.ini", "[Toolkit]\nToolkitLanguage=en\n" + settings);
        // An empty text stands for the project's file. Overwriting has to be allowed because the
        // font test loads three times into one folder, and copy_file would throw on the second.
        if (language.empty())
            fs::copy_file(GUI_LANGUAGE_FILE, folder_.file("language/mmien.xml"),
                          fs::copy_options::overwrite_existing);
        else
            write("language/mmien.xml", language);
        ASSERT_NE(gui::LoadConfiguration(folder_.path().c_str()), nullptr);
        ASSERT_STREQ(gui::GetConfiguration()->settingsData.language, "en");
    }
    // The texts go in unescaped under the window id General, so a Text with the id Button_OK is
    // looked up as "General/Button_OK". The XML declaration names no encoding, which leaves the
    // reading of bytes above 0x7F to the loader.
    static std::string languageFile(const std::string& windowTexts) {
        return "<?xml version=\"1.0\"?>\n<Translation><Windows><Window id=\"General\">" +
               windowTexts + "</Window></Windows></Translation>";
    }
    // GoogleTest builds a new fixture object for each test, so files written by one test are not
    // in the next one's folder.
    testkit::CTempDir folder_{"guitk_"};
    testkit::CTempDir data_{"guidata_"};
};

// The language file holds Button_OK alone, so Button_Close misses. The answer is false, and the
// text is what follows the slash, although "Schliessen" was offered as the default.
TEST_F(DialogTexts, MissingKeyGivesItsLastPartEvenWithADefault) {
    load("", languageFile("<Text id=\"Button_OK\">Fine</Text>"));
    QString out;
    EXPECT_FALSE(gui::GetText(gui::kTextWindow, QStringLiteral("General/Button_Close"), out,
                              QStringLiteral("Schliessen")));
    EXPECT_EQ(out, QStringLiteral("Button_Close"));
    EXPECT_TRUE(gui::GetText(gui::kTextWindow, QStringLiteral("General/Button_OK"), out));
    EXPECT_EQ(out, QStringLiteral("Fine"));
    // Only an empty last part lets the default through.
    EXPECT_FALSE(
        gui::GetText(gui::kTextWindow, QStringLiteral("General/"), out, QStringLiteral("Default")));
    EXPECT_EQ(out, QStringLiteral("Default"));
    // The old value shows that an empty key clears the output instead of leaving it alone. The
    // default is not used here, unlike for "General/" above.
    out = QStringLiteral("old");
    EXPECT_FALSE(gui::GetText(gui::kTextWindow, QString(), out, QStringLiteral("Default")));
    EXPECT_TRUE(out.isEmpty());
    // A window text asked for under the enumeration category is found in its own.
    EXPECT_TRUE(gui::GetWindowText(QStringLiteral("General/Button_OK"), out));
    EXPECT_EQ(out, QStringLiteral("Fine"));

    QWidget dialog;
    // The caption differs from what is expected later, so the check on "Button_Close" proves that
    // the fallback of a missing key is written to the control too.
    auto* close = new QPushButton(QStringLiteral("Schliessen"), &dialog);
    gui::SetControlId(close, 2);
    auto* ok = new QPushButton(QStringLiteral("Fine"), &dialog);
    gui::SetControlId(ok, 1028);
    // Each entry pairs a control id with a text key. Id 4711 belongs to neither button, and the
    // call must still answer true.
    const gui::ItemText items[] = {{2, "General/Button_Close"},
                                   {1028, "General/Button_OK"},
                                   {4711, "General/Button_OK"}}; // no such control
    EXPECT_TRUE(gui::TranslateItems(&dialog, 3, items, true));
    EXPECT_EQ(close->text(), QStringLiteral("Button_Close"));
    EXPECT_EQ(ok->text(), QStringLiteral("Fine"));
    // No dialog, a count of zero and no table each count as success with nothing to do.
    EXPECT_TRUE(gui::TranslateItems(nullptr, 3, items, false));
    EXPECT_TRUE(gui::TranslateItems(&dialog, 0, items, false));
    EXPECT_TRUE(gui::TranslateItems(&dialog, 3, nullptr, false));
}

TEST_F(DialogTexts, WithoutLanguageFileKeysGiveTheirLastPart) {
    // load() would always put a language file into the folder, so this test writes the settings
    // and loads by itself. The configuration must come up without that file.
    write("toolkit.ini", "[Toolkit]\nToolkitLanguage=en\n");
    ASSERT_NE(gui::LoadConfiguration(folder_.path().c_str()), nullptr);
    QString out;
    EXPECT_FALSE(gui::GetText(gui::kTextWindow, QStringLiteral("General/Button_Close"), out));
    EXPECT_EQ(out, QStringLiteral("Button_Close"));
    // A key without a slash is its own last part.
    EXPECT_FALSE(gui::GetWindowText(QStringLiteral("NoSlash"), out));
    EXPECT_EQ(out, QStringLiteral("NoSlash"));
}

TEST_F(DialogTexts, WithoutConfigurationEveryLookupMisses) {
    // SetUp loads nothing, but the release makes sure no configuration from elsewhere can answer.
    // TearDown releases once more, so a repeated release has to be harmless.
    gui::ReleaseConfiguration();
    QString out;
    EXPECT_FALSE(gui::GetText(gui::kTextWindow, QStringLiteral("General/Button_OK"), out));
    EXPECT_EQ(out, QStringLiteral("Button_OK"));
    // The result is the length of the text: "OKStatus=1", the name and number joined as fallback,
    // has 10 characters.
    EXPECT_EQ(gui::GetEnumText(QStringLiteral("OKStatus"), 1, out), 10);
    EXPECT_EQ(out, QStringLiteral("OKStatus=1"));
    EXPECT_EQ(gui::UseLanguageFont(), 0);
}

struct CodePageRow {
    const char* bytes; // the text as the language file holds it
    char16_t expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from DialogTexts.
class LanguageFileCodePage : public DialogTexts,
                             public ::testing::WithParamInterface<CodePageRow> {};

TEST_P(LanguageFileCodePage, TextsAreWindows1252) {
    load("", languageFile(std::string("<Text id=\"Price\">") + GetParam().bytes + "</Text>"));
    QString out;
    ASSERT_TRUE(gui::GetText(gui::kTextWindow, QStringLiteral("General/Price"), out));
    // Asserted before at(0) is read. It also tells the two readings apart: E2 82 AC taken byte by
    // byte as Windows-1252 would give three characters, not one.
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.at(0).unicode(), GetParam().expected);
}

// 80 and 9C are control characters in Latin-1, so these rows tell Windows-1252 from it. None of
// the first three bytes is valid UTF-8 on its own, while the last row is a complete UTF-8 sequence
// and must become one character.
INSTANTIATE_TEST_SUITE_P(Bytes, LanguageFileCodePage,
                         ::testing::Values(CodePageRow{"\x80", u'\u20AC'},           // euro sign
                                           CodePageRow{"\x9C", u'\u0153'},           // oe ligature
                                           CodePageRow{"\xE4", u'\u00E4'},           // a umlaut
                                           CodePageRow{"\xE2\x82\xAC", u'\u20AC'})); // UTF-8

TEST_F(DialogTexts, EnumerationTextsFromTheEnglishFile) {
    load("");
    QString out;
    EXPECT_EQ(gui::GetEnumText(QStringLiteral("VCIAccessMediumType"), 1, out), 4);
    EXPECT_EQ(out, QStringLiteral("WLAN"));
    // No text exists for 9, so the fallback "PowerSupply=9" comes back with its length, 11 + 2 =
    // 13.
    EXPECT_EQ(gui::GetEnumText(QStringLiteral("PowerSupply"), 9, out), 13);
    EXPECT_EQ(out, QStringLiteral("PowerSupply=9"));
    // An empty name gives length 0 and clears the output, which still held the previous text.
    EXPECT_EQ(gui::GetEnumText(QString(), 1, out), 0);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(
        gui::GetText(gui::kTextWindow, QStringLiteral("General/Title_PodlinkToolkit"), out));
    EXPECT_FALSE(out.startsWith(QStringLiteral("tbt:"))); // the file's text, not the built-in
}

// A translated text is never run as a format: only the first "%d" or "%s" takes the number.
TEST(InsertNumber, TakesTheFirstIntegerOrTextConversionOnly) {
    // In "100%% sure: %x %ls %d" the doubled percent sign stays doubled and %x and %ls are passed
    // over, so 3 lands in %d. The number 99999999999 does not fit 32 bits and shows that the full
    // int64_t is written.
    const struct {
        const char* format;
        int64_t number;
        const char* shown;
    } cases[] = {
        {"Two VCIs carry the number %d.", 5, "Two VCIs carry the number 5."},
        {"Number %s twice", 5, "Number 5 twice"},
        {"%d and %d", 7, "7 and %d"},
        {"%s then %d", 7, "7 then %d"},
        {"%n%s%n", 12, "%n12%n"},
        {"100%% sure: %x %ls %d", 3, "100%% sure: %x %ls 3"},
        {"no conversion at all", 9, "no conversion at all"},
        {"ends in %", 1, "ends in %"},
        {"%", 1, "%"},
        {"", 1, ""},
        {"%d", -1, "-1"},
        {"%d", 99999999999, "99999999999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::InsertNumber(QString::fromLatin1(c.format), c.number),
                  QString::fromLatin1(c.shown))
            << c.format;
    // A text goes in the same way, and a conversion within it is not looked at again.
    EXPECT_EQ(gui::InsertText(QStringLiteral("at most %s, not %d"), QStringLiteral("%d%s")),
              QStringLiteral("at most %d%s, not %d"));
    // With no conversion to take it, the inserted text is dropped and the format stays as it is.
    EXPECT_EQ(gui::InsertText(QStringLiteral("none"), QStringLiteral("x")), QStringLiteral("none"));
}

TEST_F(DialogTexts, ColourRangesAndTheirFallback) {
    // A range is first number, last number, then red, green and blue of the background, then of
    // the text. "05" lies in 00 to 09 and so gets white text on red.
    load("ColorRanges=2\nColorRange1=00,09,255,0,0,255,255,255\n"
         "ColorRange2=20,29,0,0,255,0,0,0\n");
    struct Row {
        const char* text;
        gui::COLORREF textColour, backColour;
    };
    for (const Row r : {Row{"05", gui::Rgb(255, 255, 255), gui::Rgb(255, 0, 0)},
                        Row{"00", gui::Rgb(255, 255, 255), gui::Rgb(255, 0, 0)},
                        Row{"25", gui::Rgb(0, 0, 0), gui::Rgb(0, 0, 255)},
                        Row{"15", 0, 0xFFFFFF}, // no range: black on white
                        Row{"", 0, 0xFFFFFF}}) {
        // No row expects the value 1, so a lookup that left either output untouched would fail.
        // The answer is true even where only the fallback applies.
        gui::COLORREF text = 1, back = 1;
        EXPECT_TRUE(gui::GetColorRange(QString::fromLatin1(r.text), text, back));
        EXPECT_EQ(text, r.textColour) << r.text;
        EXPECT_EQ(back, r.backColour) << r.text;
    }
}

// The language font reaches the dialog and its direct children, not the controls of a page.
TEST_F(DialogTexts, LanguageFontReachesDirectChildrenOnly) {
    struct Row {
        const char* settings;
        const char* language;
        int32_t windows;
        const char* face;
    };
    for (const Row r : {Row{"UseLanguageFont=0\n", "en", 0, "MS Shell Dlg"},
                        Row{"UseLanguageFont=1\n", "en", 3, "Arial"},
                        Row{"UseLanguageFont=1\n", "ja", 3, "MS Gothic"}}) {
        load(r.settings);
        // Set on the loaded configuration, since load() itself insists on "en".
        gui::GetConfiguration()->settingsData.language = r.language;
        QWidget dialog;
        auto* button = new QPushButton(QStringLiteral("OK"), &dialog);
        auto* page = new QWidget(&dialog);
        auto* onPage = new QLabel(QStringLiteral("text"), page);
        auto* deeper = new QLabel(QStringLiteral("deeper"), new QWidget(page));
        EXPECT_EQ(gui::UseLanguageFont(), r.windows > 0 ? 1 : 0);
        // The result counts the windows given the font: the dialog, the button and the page make
        // 3, and 0 when the setting is off.
        EXPECT_EQ(gui::SetLanguageFont(&dialog), r.windows) << r.settings << r.language;
        const QString face = QString::fromLatin1(r.face);
        EXPECT_EQ(dialog.font().family(), face);
        EXPECT_EQ(button->font().family(), face);
        EXPECT_EQ(page->font().family(), face);
        EXPECT_EQ(button->font().pixelSize(), 11); // only the face changes
        // Qt by itself hands a parent's font down to its children, so a label keeping the old face
        // on a page that has the new one is behaviour to preserve.
        EXPECT_EQ(onPage->font().family(), QStringLiteral("MS Shell Dlg"));
        EXPECT_EQ(deeper->font().family(), QStringLiteral("MS Shell Dlg"));
    }
}

// The steps build on one shared instance, so their order matters. The first IsInitialized check
// also needs that nothing earlier in the process has initialised it.
TEST(ComApartment, RecordsTheAttemptAndAnswersSuccess) {
    gui::CComApartment* com = gui::CComApartment::Instance(true);
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(gui::CComApartment::Instance(true), com);
    EXPECT_FALSE(com->IsInitialized());
    EXPECT_EQ(com->Initialize(), 0);
    EXPECT_TRUE(com->IsInitialized());
    EXPECT_TRUE(com->OwnsCom());
    EXPECT_EQ(com->GetThreadingModel(), -1);
    EXPECT_EQ(com->InitializeEx(2), 0); // already attempted: nothing changes
    EXPECT_EQ(com->GetThreadingModel(), -1);
    com->Uninitialize();
    EXPECT_FALSE(com->IsInitialized());
    EXPECT_FALSE(com->OwnsCom());
    // After Uninitialize a new attempt counts again, so this time the model 2 is recorded, where
    // the same call above left -1 in place.
    EXPECT_EQ(com->InitializeEx(2), 0);
    EXPECT_EQ(com->GetThreadingModel(), 2);
    EXPECT_EQ(gui::CComApartment::Instance(false), nullptr);
    EXPECT_EQ(gui::CComApartment::Instance(false), nullptr);
}

// The programs read the toolkit library's own folder, where the build puts the English file.
TEST_F(DialogTexts, ProgramsReadTheToolkitLibrarysFolder) {
    const std::string folder = gui::ToolkitModuleFolder();
    EXPECT_TRUE(fs::exists(folder + "/vxmgr.so")) << folder;
    EXPECT_TRUE(fs::exists(folder + "/fonts.conf")) << folder;
    // Loads from the library's folder instead of the fixture's folder_; TearDown releases this
    // configuration as well.
    ASSERT_NE(gui::StartProgram(folder), nullptr);
    EXPECT_STREQ(gui::GetConfiguration()->GetFilePath(tk::kFileLanguage),
                 (folder + "/language/mmien.xml").c_str());
    QString out;
    EXPECT_TRUE(gui::GetText(gui::kTextWindow, QStringLiteral("General/Button_Close"), out));
    EXPECT_EQ(out, QStringLiteral("Close"));
}

} // namespace

// The script text a tool reads (qortool): lines held once as views of the
// script's bytes, sections read from them with the constants replaced, and
// the constants read from their own sections only. Each is held against
// what the engine's whole-file reading gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qortool/script_text.h"
#include "script/line_store.h"
#include "script/substitution.h"

namespace {

using qortool::ScriptSections;
using qortool::ScriptText;
using qortool::Substitution;

// Lines 0..n-1 as "line i", each ended by the next of endings in turn.
std::string ManyLines(size_t n, const std::vector<std::string>& endings) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "line " + std::to_string(i) + endings[i % endings.size()];
    return text;
}

bool Within(std::string_view part, const std::string& whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(ScriptText, GivesTheLinesTheEngineReadsAndViewsThemInPlace) {
    struct Case {
        const char* what;
        std::string bytes;
        bool inPlace;  // plain text: every line a view of the bytes themselves
    };
    const Case cases[] = {
        {"empty", "", true},
        {"no final line end", "[Start]\r\nx", true},
        {"LF, CR LF and blank lines", "a\n\r\nb\r\n\n", true},
        {"a CR that ends the text", "a\r\nb\r", true},
        {"UTF-8 mark", "\xEF\xBB\xBF[Start]\r\nx\r\n", true},
        {"many lines across marks", ManyLines(3 * ScriptText::LINES_PER_MARK + 5, {"\r\n", "\n", "\r\n\r\n"}), true},
        {"CR before another byte", "a\rb\r\nc\n", false},
        {"CR CR LF", "a\r\r\nb\n", false},
        {"lone CRs among many lines", ManyLines(2 * ScriptText::LINES_PER_MARK + 1, {"\r\n", "\r"}), false},
        {"UTF-16 LE", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0x\0", 14), false},
        {"UTF-16 BE", std::string("\xFE\xFF\0[\0S\0]\0\n\0y", 12), false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> engine;
        const qortool::TextEncoding encoding = qortool::DecodeScriptLines(c.bytes, engine);
        const ScriptText text(c.bytes);
        EXPECT_EQ(text.Encoding(), encoding) << c.what;
        ASSERT_EQ(text.Count(), engine.size()) << c.what;
        size_t i = 0;
        for (const std::string_view line : text) {
            EXPECT_EQ(line, engine[i]) << c.what << ", line " << i;
            if (!line.empty()) {
                EXPECT_EQ(Within(line, c.bytes), c.inPlace) << c.what << ", line " << i;
            }
            ++i;
        }
        EXPECT_EQ(i, engine.size()) << c.what;
        // Backwards, so that every line is reached from its mark.
        for (size_t k = engine.size(); k-- > 0;) EXPECT_EQ(text[k], engine[k]) << c.what << ", line " << k;
    }
}

TEST(ScriptText, GivesLinesHandedInAsStringsAsTheyAre) {
    const std::vector<std::string> lines = {"[Start]", "a\r", "", "b\nc", "  "};
    const ScriptText text(lines);
    ASSERT_EQ(text.Count(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(text[i], lines[i]);
}

// What the sections hold, in one string per section: header and line, then
// each line's number and text.
std::vector<std::string> Dump(const ScriptSections& sections) {
    std::vector<std::string> out;
    for (const qortool::ScriptSection& s : sections.All()) {
        std::string d = s.header + "@" + std::to_string(s.line) + " (" + std::to_string(s.lines.size()) + ")";
        for (const qortool::ScriptLine& l : s.lines) d += " | " + std::to_string(l.number) + ":" + std::string(l.text);
        if (!s.lines.empty()) d += " last " + std::to_string(s.lines.back().number) + ":" + std::string(s.lines.back().text);
        out.push_back(d);
    }
    return out;
}

TEST(ScriptSections, ReadFromTheTextAsFromItsLinesWithTheConstantsReplaced) {
    const std::string script =
        "before\r\n"
        "[Constant]\r\n"
        "%L%=[\r\n"
        "%R%=]\r\n"
        "%None%=\r\n"
        "%Dir%=C:\\Drivers\r\n"
        "[Start]\r\n"
        "CopyFile=Files\r\n"
        "%None%\r\n"
        "\r\n"
        "[Files]\r\n"
        "a.sys,%Dir%,C:\\x\r\n"
        "  \r\n"
        "b.sys,.,%Dir%\r\n"
        "%L%Made%R%\r\n"
        "[Made]\r\n"
        "second\r\n"
        " [Start] \r\n"
        "[Start]\r\n"
        "[Empty]\r\n"
        "%None%\r\n";
    std::vector<std::string> replaced;
    qortool::DecodeScriptLines(script, replaced);
    const Substitution fromLines(replaced);
    for (std::string& line : replaced) fromLines.ReplaceConstants(line);
    const ScriptSections expected(replaced);

    const ScriptText text(script);
    const Substitution constants(text);
    const ScriptSections sections(text, &constants);
    EXPECT_EQ(Dump(sections), Dump(expected));
    EXPECT_EQ(sections.Replaced(), 9u);  // the four definitions too
    // As the engine's FindSection: brackets added where missing, then the
    // first header equal to it.
    const std::pair<const char*, long> found[] = {{"Start", 1},      {"[Start]", 1}, {"[Start", 1},
                                                  {"[Constant]", 0}, {"Made", 3},    {"[Empty]", 7},
                                                  {" [Start] ", -1}, {"Startx", -1}, {"", -1}};
    for (const auto& [name, index] : found) EXPECT_EQ(sections.Find(name), index) << name;
    // The second [Start] and [Made] name the first of their headers.
    ASSERT_EQ(sections.All().size(), 8u);
    const size_t first[] = {0, 1, 2, 3, 3, 5, 1, 7};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sections.FirstOfHeader(i), first[i]) << sections.All()[i].header;
    // A line the constants leave alone is read in place.
    const qortool::ScriptSection& files = sections.All()[size_t(sections.Find("Files"))];
    EXPECT_FALSE(Within(files.lines.begin()->text, script));
    size_t inPlace = 0;
    for (const qortool::ScriptLine& l : sections.All()[1].lines) inPlace += Within(l.text, script);
    EXPECT_EQ(inPlace, 1u);  // CopyFile=Files; "%None%" became blank and is no line
}

// A script, a line, and the line once the constants of the script are
// replaced in it.
struct ConstantCase {
    const char* what;
    std::string script;
    std::string line, replaced;
};

// Reads each script's constants by the engine's whole-file table and by the
// tool's, from the text and from its lines; each must give the result shown.
void ExpectConstantsAsTheEngineReadsThem(const std::vector<ConstantCase>& cases) {
    for (const ConstantCase& c : cases) {
        std::vector<std::string> lines;
        qortool::DecodeScriptLines(c.script, lines);
        qor::VariableTable engineTable;
        qor::BuildConstantTable(qor::LineStore(lines), engineTable);
        std::string line = c.line;
        qor::SubstituteLine(line, engineTable);
        EXPECT_EQ(line, c.replaced) << c.what << ", engine";

        line = c.line;
        Substitution(ScriptText(c.script)).ReplaceConstants(line);
        EXPECT_EQ(line, c.replaced) << c.what << ", tool";
        line = c.line;
        Substitution(lines).ReplaceConstants(line);
        EXPECT_EQ(line, c.replaced) << c.what << ", tool from lines";
    }
}

TEST(Substitution, TakesTheConstantsFromTheLinesTheEngineReadsThemFrom) {
    ExpectConstantsAsTheEngineReadsThem({
        {"Constant then Package", "[Constant]\r\nA=1\r\n[Package]\r\nB=2\r\n[Start]\r\nC=3\r\n", "%A%%B%%C%", "12%C%"},
        {"Package first, Constant read first", "[Package]\r\nA=p\r\n[Constant]\r\nA=c\r\n", "%A%", "c"},
        {"a comment naming the header opens it", "; [Constant] below\r\nA=1\r\n[Constant]\r\nB=2\r\n", "%A%%B%", "1%B%"},
        {"the line that ends one opens the other", "[Constant]\r\nA=[Package]\r\nB=2\r\n[x]\r\nC=3\r\n", "%A%%B%%C%",
         "%A%2%C%"},
        {"only the first header is read", "[Constant]\r\nA=1\r\n[X]\r\n[Constant]\r\nA=2\r\nB=3\r\n", "%A%%B%", "1%B%"},
        {"comments, empty lines and a line without =", "[Constant]\r\n;A=1\r\n\r\nB=2\r\nnone\r\n", "%A%%B%x%%y",
         "%A%2xy"},
        {"no sections", "A=1\r\n", "%A%", "%A%"},
    });
}

// Where a [Constant] or [Package] section ends: the tool keeps only the lines
// the engine reads, and must stop where the engine stops.
TEST(Substitution, EndsEachSectionWhereTheEngineEndsIt) {
    ExpectConstantsAsTheEngineReadsThem({
        {"the next header", "[Constant]\r\nA=1\r\n[Next]\r\nB=2\r\n", "%A%-%B%", "1-%B%"},
        {"headers with blanks around them", "  [Constant] \r\nA=1\r\n\t[Next]  \r\nB=2\r\n", "%A%-%B%", "1-%B%"},
        {"a line [ alone, then ] alone", "[Constant]\r\nA=1\r\n[\r\n]\r\nB=2\r\n", "%A%-%B%", "1-2"},
        {"brackets the wrong way round", "[Constant]\r\nA=1\r\n] and [\r\nB=2\r\n", "%A%-%B%", "1-%B%"},
        {"the end of the file", "[Constant]\r\nA=1\r\n\r\nB=2", "%A%-%B%", "1-2"},
        {"a header inside a value ends it", "[Constant]\r\nA=1\r\nB=see [Start]\r\nC=3\r\n", "%A%-%B%-%C%",
         "1-%B%-%C%"},
        {"a header inside a value opens it", "X=[Package]\r\nA=1\r\n[Y]\r\nB=2\r\n", "%A%-%B%", "1-%B%"},
        {"a header alone at the end", "A=1\r\n[Constant]", "%A%", "%A%"},
        {"Package ended by the Constant header", "[Package]\r\nB=2\r\n[Constant]\r\nA=1\r\n", "%A%-%B%",
         "1-2"},
        {"a comment naming Package ends Constant and opens Package",
         "[Constant]\r\nA=1\r\n;[Package]\r\nB=2\r\n[x]\r\nC=3\r\n", "%A%-%B%-%C%", "1-2-%C%"},
        {"later headers after both ended",
         "[Constant]\r\nA=1\r\n[Package]\r\nB=2\r\n[x]\r\n[Constant]\r\nC=3\r\n[Package]\r\nD=4\r\n",
         "%A%-%B%-%C%-%D%", "1-2-%C%-%D%"},
    });
}

}  // namespace

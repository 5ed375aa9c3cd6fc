// qorsetup check: each trap's fixture gets its diagnostic, and the same
// fixture run through install shows that the engine does what the
// diagnostic says it will.
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <set>

#include "cli_fixture.h"

namespace {

using namespace clitest;

std::string Crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

// A script that writes HKLM\Software\T,V through [Keys], with the item line
// and the directive given.
std::string Keys(const std::string& item, const std::string& directive = "WriteReg=Keys") {
    return Crlf({"[Start]", directive, "[Keys]", item});
}

std::string CopyScript(const std::string& item) { return Crlf({"[Start]", "CopyFile=Files", "[Files]", item}); }

// What install shows for a trap.
struct Probe {
    enum Kind { VALUE, FILE_ABSENT, FILE_TEXT, QUERY, COMPONENTS, INF, NONE } kind = NONE;
    // value name under HKLM\Software\T, Windows path, "[Section] key", the
    // arguments of `inf driver.inf`, or ""
    std::string what;
    // "V = ..." line, file text, answer, component text, what `inf` prints;
    // empty for "absent"
    std::string expected;
};
Probe Value(const std::string& expected) { return {Probe::VALUE, "V", expected}; }
Probe Absent() { return {Probe::VALUE, "V", ""}; }
Probe NoFile(const std::string& path) { return {Probe::FILE_ABSENT, path, ""}; }
// What `qorsetup inf driver.inf --hwid ID QUERY` prints.
Probe InfAnswer(const std::string& id, const std::string& query, const std::string& printed) {
    return {Probe::INF, "--hwid '" + id + "' " + query, printed};
}

struct Trap {
    const char* id;
    int line;
    std::string script;
    Probe probe;
    std::vector<std::pair<std::string, std::string>> files = {};  // beside the script: name, text
    std::string options = "";                                   // for check and install alike
    std::string os = "";                                        // machine init --os
    bool inf = false;  // the script is a driver INF, checked as driver.inf
    const char* reportedIn = nullptr;  // the file the diagnostic names, when not the one checked
};

// A driver INF of one manufacturer line and the sections given.
std::string Inf(const std::string& manufacturer, std::initializer_list<std::string> rest) {
    std::string text = Crlf({"[Version]", "Signature=\"$Windows NT$\"", "[Manufacturer]", manufacturer});
    for (const auto& l : rest) text += l + "\r\n";
    return text;
}
const std::string DEV20 = "PCI\\VEN_1234&DEV_0020";

// An Execute item that hands an INF of the package to the INF installer.
std::string Hinf(const std::string& section, const std::string& inf) {
    return "\"@SystemDir\\Rundll32.exe setupapi.dll,InstallHinfSection " + section + " 132 @SourceDir\\" + inf + "\"";
}
std::string HinfScript(const std::string& item) { return Crlf({"[Start]", "Execute=Run", "[Run]", item}); }
// An INF for the installer: [DefaultInstall] copies a.sys into the Windows
// folder, its form for x64 at line 7 copies b.sys; both files beside it.
const std::string INSTALLER_INF =
    Crlf({"[Version]", "Signature=\"$Windows NT$\"", "[DestinationDirs]", "DefaultDestDir=10", "[DefaultInstall]",
          "CopyFiles=@a.sys", "[DefaultInstall.NTamd64]", "CopyFiles=@b.sys"});
const std::vector<std::pair<std::string, std::string>> INSTALLER_PACKAGE = {
    {"driver.inf", INSTALLER_INF}, {"a.sys", "a"}, {"b.sys", "b"}};

std::string Utf16(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) out += std::string(1, c) + '\0';
    return out;
}

std::vector<Trap> Traps() {
    const std::string x = "HKLM\\Software\\T,V,STRING,x";
    std::string manySections = "[Start]\r\nWriteReg=Keys\r\n";
    for (int i = 0; i < 4095; ++i) manySections += "[S" + std::to_string(i) + "]\r\n";
    manySections += "[Keys]\r\n" + x + "\r\n";
    const std::string tool = "#!/bin/sh\nprintf '%s|' \"$@\" > \"$QOR_PREFIX/drive_c/args\"\n";
    // Thirty sections that each call the next one twice, then a directive
    // that the stopped run never reaches.
    std::string doubling = "[Start]\r\n[S1],\r\nWriteReg=Keys\r\n";
    for (int i = 1; i < 30; ++i)
        doubling += "[S" + std::to_string(i) + "]\r\n[S" + std::to_string(i + 1) + "],\r\n[S" +
                    std::to_string(i + 1) + "],\r\n";
    doubling += "[S30]\r\nk=v\r\n[Keys]\r\n" + x + "\r\n";
    return {
        {"utf8-bom", 1, "\xEF\xBB\xBF" + Keys(x), Value("V = \"x\"")},
        {"utf16-text", 1, Utf16(Keys(x)), Value("V = \"x\"")},
        {"lone-carriage-return", 3, "[Start]\r\nWriteReg=Keys\r\n[Keys]\r" + x + "\r\n", Absent()},
        {"text-before-first-section", 1, "WriteReg=Keys\r\n[Keys]\r\n" + x + "\r\n", Absent()},
        {"header-blanks", 3, Crlf({"[Start]", "WriteReg=Keys", " [Keys]", x}), Absent()},
        {"not-a-header", 3, Crlf({"[Start]", "WriteReg=Keys", "[Keys] ;values", x}), Absent()},
        {"duplicate-header", 5, Keys("HKLM\\Software\\T,V,STRING,first") + Crlf({"[Keys]", "HKLM\\Software\\T,V,STRING,second"}),
         Value("V = \"first\"")},
        {"special-section-case", 1, Crlf({"[start]", "WriteReg=Keys", "[Keys]", x}), Absent()},
        {"section-limit", 4098, manySections, Absent()},
        {"no-start", 1, Crlf({"[Keys]", x}), Absent()},
        {"undefined-constant", 4, Keys("HKLM\\Software\\T,V,STRING,%Ver%"), Value("V = \"%Ver%\"")},
        {"constant-without-equals", 2, Crlf({"[Constant]", "bare"}) + Keys("HKLM\\Software\\T,V,STRING,100%%"),
         Value("V = \"100\"")},
        {"constant-comment-blank", 2, Crlf({"[Constant]", "  ;Old=1"}) + Keys("HKLM\\Software\\T,V,STRING,%;Old%"),
         Value("V = \"1\"")},
        {"constant-redefined", 3, Crlf({"[Constant]", "Ver=1", "Ver=2"}) + Keys("HKLM\\Software\\T,V,STRING,%Ver%"),
         Value("V = \"1\"")},
        {"constant-order", 3, Crlf({"[Constant]", "A=x", "B=%A%y"}) + Keys("HKLM\\Software\\T,V,STRING,%B%"),
         Value("V = \"%A%y\"")},
        {"brackets-end-section", 2, Crlf({"[Constant]", "Path=C:\\[x]", "Ver=2"}) + Keys("HKLM\\Software\\T,V,STRING,%Ver%"),
         Value("V = \"%Ver%\"")},
        {"section-name-in-text", 1, Crlf({"; [Constant] follows", "Ver=early", "[Constant]", "Ver=late"}) +
                                        Keys("HKLM\\Software\\T,V,STRING,%Ver%"),
         Value("V = \"early\"")},
        {"unset-variable", 4, Keys("HKLM\\Software\\T,V,STRING,@Ver"), Absent()},
        {"variable-prefix", 4, Keys("HKLM\\Software\\T,V,STRING,@DirName"), Value("V = \"CName\""), {}, "--set Dir=C"},
        {"variable-in-header", 3, Crlf({"[Start]", "WriteReg=Keys@Tag", "[Keys@Tag]", x}), Absent(), {}, "--set Tag=1"},
        {"variable-in-startup", 2, Crlf({"[Startup]", "#Dir=@SourceDir\\x"}), {Probe::QUERY, "[Startup] #Dir", "@SourceDir\\x"}},
        {"startup-key-without-hash", 2, Crlf({"[Startup]", "Title=Hello"}), {Probe::QUERY, "[Startup] #Title", ""}},
        {"keyword-case", 2, Keys(x, "writereg=Keys"), Absent()},
        {"keyword-blank", 2, Keys(x, "WriteReg =Keys"), Absent()},
        {"unknown-keyword", 2, Keys(x, "WriteRegistry=Keys"), Absent()},
        {"directive-without-equals", 2, Keys(x, "WriteReg,Keys"), Absent()},
        {"missing-section", 2, Keys(x, "WriteReg=Key"), Absent()},
        {"empty-section", 2, Crlf({"[Start]", "WriteReg=Keys", "[Keys]", "[Other]", x}), Absent()},
        {"blank-before-comma", 2, Keys(x, "WriteReg=Keys ,QOR_WinXP"), Absent()},
        {"not-a-section-call", 2, Crlf({"[Start]", "Sub", "[Sub]", "WriteReg=Keys", "[Keys]", x}), Absent()},
        {"section-calls-itself", 5, Crlf({"[Start]", "[Loop],", "[Loop]", "WriteReg=Keys", "[Loop],", "[Keys]", x}),
         Value("V = \"x\"")},
        {"section-walks", 1, doubling, Absent()},
        {"fixed-section-runs-twice", 2, Crlf({"[Start]", "WriteReg=RegWrite", "[RegWrite]", x}), Value("V = \"x\"")},
        {"addicon-ignored", 2, Crlf({"[Start]", "AddIcon=Icons", "[Icons]", "C:\\a.lnk"}), {Probe::NONE, "", ""}},
        {"addcomponent-outside-tree", 4, Crlf({"[Start]", "[Sub],", "[Sub]", "AddComponent=C", "[C]", "ID=5"}),
         {Probe::COMPONENTS, "", "No components.\n"}},
        // [Other] reads as a header of its own: [Start] is empty.
        {"section-unreachable", 2, Crlf({"[Start]", "[Other]", "WriteReg=Keys", "[Keys]", x}), Absent()},
        {"directive-in-item-section", 4, Crlf({"[Start]", "WriteReg=Keys", "[Keys]", "WriteReg=More", "[More]", x}),
         Absent()},
        {"unclosed-quote", 4, Keys("HKLM\\Software\\T,V,STRING,\"x"), Absent()},
        {"equals-in-fields", 4, Keys("HKLM\\Software\\T,V,STRING,a=b"), Absent()},
        {"too-few-fields", 4, Keys("HKLM\\Software\\T,V,STRING"), Value("V = \"\"")},
        {"comment-in-data", 4, Keys("HKLM\\Software\\T,V,STRING,on ;the default"), Value("V = \"on ;the default\"")},
        {"field-trailing-blank", 4, Keys("HKLM\\Software\\T,V ,STRING,x"), Absent()},
        {"blank-beside-operator", 2, Keys(x, "WriteReg=Keys,QOR_WinXP | QOR_Win2000"), Absent()},
        // "^" is AND: no system is both.
        {"condition-never-true", 2, Keys(x, "WriteReg=Keys,QOR_WinXP^QOR_Win98"), Absent()},
        {"unknown-system", 2, Keys(x, "WriteReg=Keys,QOR_WinXp"), Absent()},
        {"system-name-partial", 2, Keys(x, "WriteReg=Keys,QOR_Win98"), Value("V = \"x\""), {}, "", "QOR_Win98SE"},
        {"marker-wrong-field", 4, Keys(x + ",REGWRITE_64KEY"), Absent()},
        {"unknown-marker", 4, Keys(x + ",,,,,,,,No_Uninstal"), Value("V = \"x\"")},
        {"marker-no-effect", 4, Keys(x + ",,,,,,,FILECOPY_64SYS"), Value("V = \"x\"")},
        {"marker-on-directive", 2, Keys(x, "WriteReg=Keys,,,,,,,,No_Uninstall"), Value("V = \"x\"")},
        {"isexec-not-execute", 4, Keys(x + ",,,,,,ISExec"), Absent()},
        {"unknown-colour-depth", 2, Keys(x, "WriteReg=Keys,,,32"), Absent()},
        {"colour-negation", 2, Keys(x, "WriteReg=Keys,,,256 !TrueColor"), Value("V = \"x\"")},
        {"switch-never", 2, Keys(x, "WriteReg=Keys,,,,yes"), Absent()},
        {"run-once-field", 2, Keys(x, "WriteReg=Keys,,,,,Once"), Absent()},
        {"extra-condition-fields", 2, Keys(x, "WriteReg=Keys,,,,,,,,,QOR_Win98"), Value("V = \"x\"")},
        {"delete-item-conditions", 4, Crlf({"[Start]", "DeleteFile=Gone", "[Gone]", "C:\\old.txt,QOR_Win98"}),
         NoFile("C:\\old.txt")},
        // Relative to the folder qorsetup runs in, not to C:\ where old.txt lies.
        {"relative-destination", 4, Crlf({"[Start]", "DeleteFile=Old", "[Old]", "old.txt"}),
         {Probe::FILE_TEXT, "C:\\old.txt", "old"}},
        {"copy-source-missing", 4, CopyScript("a.sys,nosuch,C:\\Dst"), NoFile("C:\\Dst\\a.sys")},
        {"copy-file-missing", 4, CopyScript("a.sys,@SourceDir,C:\\Dst"), NoFile("C:\\Dst\\a.sys")},
        {"system-folder-copy-64", 4, CopyScript("a.sys,@SourceDir,C:\\WINDOWS\\system32"),
         {Probe::FILE_TEXT, "C:\\WINDOWS\\SysWOW64\\a.sys", "A"}, {{"a.sys", "A"}}, "", "QOR_Vista64"},
        // The copy goes to the helper, which the machine does not have.
        {"no-64bit-helper", 4, CopyScript("a.sys,@SourceDir,@SystemDir,,,,,,,FILECOPY_64SYS"),
         NoFile("C:\\WINDOWS\\system32\\a.sys"), {{"a.sys", "A"}}, "", "QOR_Vista64"},
        // Not installed: the copy would go to the root of the host drive.
        {"copy-no-destination", 4, CopyScript("a.sys,@SourceDir"), {Probe::NONE, "skip", ""}, {{"a.sys", "A"}}},
        {"pattern-literal-star", 4, CopyScript("\"a*.sys\",@SourceDir,C:\\Dst"), NoFile("C:\\Dst\\a1.sys"),
         {{"a1.sys", "A"}}},
        {"pattern-star-alone", 4, CopyScript("\"*\",@SourceDir,C:\\Dst"), NoFile("C:\\Dst\\a.sys"), {{"a.sys", "A"}}},
        {"pattern-no-match", 4, CopyScript("\"*.sys\",@SourceDir,C:\\Dst"), NoFile("C:\\Dst\\a.b.sys"),
         {{"a.b.sys", "A"}}},
        {"names-empty-entry", 4, CopyScript("\"a.sys,,b.sys\",@SourceDir,C:\\Dst"), NoFile("C:\\Dst\\b.sys"),
         {{"a.sys", "A"}, {"b.sys", "B"}}},
        {"registry-root", 4, Keys("HKEY_CURRENT_USER\\Software\\T,V,STRING,x"), Value("V = \"x\"")},
        {"value-type", 4, Keys("HKLM\\Software\\T,V,Dword,1"), Absent()},
        {"dword-not-number", 4, Keys("HKLM\\Software\\T,V,DWORD,ten"), Value("V = dword:00000000")},
        {"dword-octal", 4, Keys("HKLM\\Software\\T,V,DWORD,010"), Value("V = dword:00000008")},
        {"dword-expression-base", 4, Keys("HKLM\\Software\\T,V,DWORD,0x10|0x04"), Value("V = dword:00000000")},
        {"dword-clamped", 4, Keys("HKLM\\Software\\T,V,DWORD,0xFFFFFFFF"), Value("V = dword:7fffffff")},
        {"binary-uppercase-hex", 4, Keys("HKLM\\Software\\T,V,BINARY,0A"), Value("V = hex:00")},
        {"binary-not-hex", 4, Keys("HKLM\\Software\\T,V,BINARY,0g"), Value("V = hex:00")},
        {"binary-odd-digits", 4, Keys("HKLM\\Software\\T,V,BINARY,abc"), Value("V = hex:ab,c0")},
        {"execute-relative", 4, Crlf({"[Start]", "Execute=Run", "[Run]", "tool.exe"}), NoFile("C:\\args"),
         {{"tool.exe", tool}}},
        {"execute-single-quotes", 4, Crlf({"[Start]", "Execute=Run", "[Run]", "\"@SourceDir\\tool.exe 'a b'\""}),
         {Probe::FILE_TEXT, "C:\\args", "a b|"}, {{"tool.exe", tool}}},
        {"component-missing", 2, Crlf({"[Start]", "AddComponent=Drv"}), {Probe::COMPONENTS, "", "[ ]     (0 B)  hidden\n"}},
        {"component-no-id", 3, Crlf({"[Start]", "AddComponent=Drv", "[Drv]", "Name=Driver", "Select=1", "Display=1"}),
         {Probe::COMPONENTS, "", "[x]   Driver  (0 B)\n"}},
        {"component-duplicate-id", 8,
         Crlf({"[Start]", "AddComponent=A", "AddComponent=B", "[A]", "ID=7", "WriteReg=KA", "[B]", "ID=7",
               "WriteReg=KB", "[KA]", "HKLM\\Software\\T,V,STRING,a", "[KB]", "HKLM\\Software\\T,V,STRING,b"}),
         Value("V = \"a\""), {}, "--component 7"},
        {"component-id-prefix", 5,
         Crlf({"[Start]", "AddComponent=Drv", "[Drv]", "ID=1", "IDX=9", "WriteReg=Keys", "[Keys]", x}),
         Value("V = \"x\""), {}, "--component 9"},
        {"component-commented-addcomponent", 5,
         Crlf({"[Start]", "AddComponent=Drv", "[Drv]", "ID=1", ";AddComponent=Sub"}), {Probe::NONE, "", ""}},
        {"component-number", 5, Crlf({"[Start]", "AddComponent=Drv", "[Drv]", "ID=1", "Display=yes", "Select=1"}),
         {Probe::COMPONENTS, "", "[x] 1    (0 B)  hidden\n"}},
        // Driver INF files, probed through the engine's INF queries.
        {"inf-no-manufacturer", 1, Crlf({"[Version]", "[Acme]", "Dev=Inst," + DEV20, "[Inst]", "CopyFiles=x"}),
         InfAnswer(DEV20, "InstallSection", ""), {}, "", "", true},
        {"inf-decoration-never-chosen", 4,
         Inf("Acme=Acme,NTx86,NTamd64",
             {"[Acme.NTx86]", "Dev=Inst32," + DEV20, "[Acme.NTamd64]", "Dev=Inst64," + DEV20, "[Inst32]", "[Inst64]"}),
         InfAnswer(DEV20, "InstallSection", "Inst64\n"), {}, "", "", true},
        {"inf-models-missing", 4, Inf("Acme=Acme,NTamd64", {"[Acme]", "Dev=Inst," + DEV20, "[Inst]"}),
         InfAnswer(DEV20, "InstallSection", ""), {}, "", "", true},
        // The data queries read [Acme.NT]; the install-section lookup reads
        // [Acme.NT,NTamd64] and finds nothing (shown by the session test).
        {"inf-install-lookup-missing", 4,
         Inf("Acme=Acme,NT,NTamd64", {"[Acme.NT]", "Dev=Inst," + DEV20, "[Acme.NTamd64]", "Dev=Inst," + DEV20, "[Inst]"}),
         InfAnswer(DEV20, "InstallSection", "Inst\n"), {}, "", "", true},
        {"inf-undefined-string", 6, Inf("Acme=Acme", {"[Acme]", "%Dev%=Inst," + DEV20, "[Inst]"}),
         InfAnswer(DEV20, "DeviceDesc", "\n"), {}, "", "", true},
        {"inf-no-device-line", 4, Inf("Acme=Acme", {"[Acme]", "Dev=Inst," + DEV20, "[Inst]"}),
         InfAnswer("PCI\\VEN_1234&DEV_0099", "InstallSection", ""), {}, "--hwid 'PCI\\VEN_1234&DEV_0099'", "", true},
        {"inf-install-section-missing", 6, Inf("Acme=Acme", {"[Acme]", "Dev=Missing," + DEV20}),
         InfAnswer(DEV20, "InstallSection", "Missing\n"), {}, "--hwid '" + DEV20 + "'", "", true},
        // INF files a script hands to the installer.
        {"installhinf-inf-missing", 4, HinfScript(Hinf("DefaultInstall", "none.inf")), NoFile("C:\\WINDOWS\\a.sys"),
         INSTALLER_PACKAGE},
        {"installhinf-section-missing", 4, HinfScript(Hinf("DefaultInstal", "driver.inf")),
         NoFile("C:\\WINDOWS\\a.sys"), INSTALLER_PACKAGE},
        {"installhinf-decoration-never-chosen", 7, HinfScript(Hinf("DefaultInstall", "driver.inf")),
         NoFile("C:\\WINDOWS\\b.sys"), INSTALLER_PACKAGE, "", "QOR_Vista64", false, "driver.inf"},
    };
}

TEST_F(Cli, EveryTrapIsFoundAndTheEngineDoesWhatTheDiagnosticSays) {
    std::set<std::string> covered;
    const std::string base = root_;
    int n = 0;
    for (const Trap& t : Traps()) {
        covered.insert(t.id);
        SCOPED_TRACE(t.id);
        std::string pkg = base + "/trap" + std::to_string(++n);
        const std::string file = t.inf ? "driver.inf" : "setup.ini";
        Write(pkg + "/" + file, t.script);
        for (const auto& [name, text] : t.files) {
            Write(pkg + "/" + name, text);
            chmod((pkg + "/" + name).c_str(), 0755);
        }
        std::string sets;
        std::istringstream words(t.options);
        for (std::string w, v; words >> w;)
            if (w == "--set" && words >> v) sets += " --set " + v;
        Outcome c = Qor("check " + Quote(pkg + "/" + file) + (t.inf ? " " + t.options : sets));
        std::string expected = (t.reportedIn ? t.reportedIn : file) + ":" + std::to_string(t.line) + ":";
        bool found = false;
        std::istringstream lines(c.out);
        for (std::string l; std::getline(lines, l);)
            found |= l.find(expected) != std::string::npos && l.find("[" + std::string(t.id) + "]") != std::string::npos;
        EXPECT_TRUE(found) << "no [" << t.id << "] at line " << t.line << ":\n" << c.out;

        if (t.probe.what == "skip") continue;
        machine_ = pkg + "/machine";
        ASSERT_EQ(Qor("machine init" + (t.os.empty() ? std::string() : " --os " + t.os)).code, 0);
        if (t.inf) {
            EXPECT_EQ(Qor("inf " + Quote(pkg + "/" + file) + " " + t.probe.what).out, t.probe.expected);
            continue;
        }
        Write(Host("old.txt"), "old");
        Outcome i = Qor("install " + Quote(pkg + "/setup.ini") + " " + t.options);
        // 1 when a change the script asks for does not happen, as a trap often makes one.
        EXPECT_TRUE(i.code == 0 || (i.code == 1 && i.out.find("Not done:") != std::string::npos))
            << i.code << i.err;
        const Probe& p = t.probe;
        if (p.kind == Probe::VALUE) {
            Outcome q = Qor("reg query 'HKLM\\Software\\T' V");
            EXPECT_EQ(q.code == 0 ? q.out : std::string(), p.expected.empty() ? "" : p.expected + "\n");
        } else if (p.kind == Probe::FILE_ABSENT || p.kind == Probe::FILE_TEXT) {
            std::string host = Host(p.what.substr(3));
            std::replace(host.begin(), host.end(), '\\', '/');
            if (p.kind == Probe::FILE_ABSENT)
                EXPECT_FALSE(fs::exists(host)) << p.what;
            else
                EXPECT_EQ(Slurp(host), p.expected);
        } else if (p.kind == Probe::QUERY) {
            size_t blank = p.what.find(' ');
            Outcome q = Qor("query " + Quote(pkg + "/setup.ini") + " " + Quote(p.what.substr(0, blank)) + " " +
                            Quote(p.what.substr(blank + 1)));
            EXPECT_EQ(q.out, p.expected + "\n");
        } else if (p.kind == Probe::COMPONENTS) {
            EXPECT_EQ(Qor("components " + Quote(pkg + "/setup.ini")).out, p.expected);
        }
    }
    // Every kind of diagnostic has its trap here.
    json kinds = json::parse(Qor("check --list --json").out)["kinds"];
    ASSERT_FALSE(kinds.empty());
    for (const auto& k : kinds) EXPECT_TRUE(covered.count(k["id"].get<std::string>())) << "no trap for " << k["id"];
}

TEST_F(Cli, CheckFindsWhatTheEngineWouldIgnore) {
    EXPECT_EQ(Qor("check " + Quote(EXAMPLE + "/setup.ini") + " --set Monitor=x").out, "");
    Write(root_ + "/bad.ini",
          "[Start]\r\n"
          "CopyFile=Missing\r\n"          // 2: no such section
          "copyfile=Files\r\n"            // 3: letter case
          "CopyFile =Files\r\n"           // 4: blank before =
          "CopyFile=Files ,QOR_WinXP\r\n" // 5: blank before comma
          "[Loop],QOR_WinXP | QOR_Win2000\r\n"  // 6: blanks around |, self call
          "WriteReg=Keys,QOR_Win7\r\n"    // 7: unknown system
          "WriteReg=Keys,,,,yes\r\n"      // 8: switch field
          "Execute=Outcome\r\n"
          "AddComponent=NoId\r\n"
          "  [Files]\r\n"                 // 11: blanks around header
          "a.sys,nosuchdir,C:\\x\r\n"
          "[Loop]\r\n"
          "[Loop],1\r\n"                  // 14: calls itself
          "[Keys]\r\n"
          "HKLM\\a,v,STRING,%Undefined%\r\n"  // 16: undefined constant
          "[Outcome]\r\n"
          "\"@Tool /s\"\r\n"               // 18: variable not set
          "[NoId]\r\n"
          "Name=x\r\n"
          "[Keys]\r\n");                  // 21: duplicate header
    Outcome r = Qor("check " + Quote(root_ + "/bad.ini"));
    EXPECT_EQ(r.code, 1);
    for (const char* expected :
         {"bad.ini:2:10: error: CopyFile names the section [Missing]", "bad.ini:3:1: error: 'copyfile'",
          "bad.ini:4:1: error: blank before '='", "bad.ini:5:10: error: blank before the comma",
          "bad.ini:6:", "blank beside '|'", "calls itself", "bad.ini:7:", "'QOR_Win7' in the system-name field",
          "bad.ini:8:", "switch field 'yes'", "bad.ini:11:1: warning: header '  [Files]'",
          "bad.ini:16:", "constant %Undefined% is never defined", "bad.ini:18:", "@Tool is not set",
          "has no ID line", "bad.ini:21:1: warning: duplicate header [Keys]: lookups by name find the section at line 15 "}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << r.out;
    }
}

TEST_F(Cli, CheckFindsComponentsSourcesAndTheSectionLimit) {
    Write(root_ + "/pkg/c.ini",
          "[Start]\r\nAddComponent=A\r\nAddComponent=B\r\nCopyFile=Files\r\n"
          "[A]\r\nID=7\r\n[B]\r\nID = 7\r\n"
          "[Files]\r\nx.sys,drivers,C:\\WINDOWS\r\ny.sys,@SourceDir\\here,C:\\WINDOWS\r\n");
    Write(root_ + "/pkg/here/y.sys", "y");
    Outcome r = Qor("check " + Quote(root_ + "/pkg/c.ini"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("c.ini:8:1: error: component ID 7 is also given at line 6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("c.ini:10:7: warning: CopyFile source folder 'drivers' does not exist"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("here"), std::string::npos) << r.out;

    std::string big = "[Start]\r\n";
    for (int i = 0; i < 4100; ++i) big += "[S" + std::to_string(i) + "]\r\nk=v\r\n";
    Write(root_ + "/big.ini", big);
    Outcome b = Qor("check " + Quote(root_ + "/big.ini"));
    EXPECT_EQ(b.code, 1);
    EXPECT_NE(b.out.find("error: more than 4096 sections"), std::string::npos);
    Outcome j = Qor("check " + Quote(root_ + "/big.ini") + " --json");
    json doc = json::parse(j.out);
    EXPECT_EQ(doc["version"], 1);
    json list = doc["diagnostics"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["severity"], "error");
    EXPECT_EQ(list[0]["id"], "section-limit");
    EXPECT_EQ(list[0]["line"], 1 + 2 * 4095 + 1);
}

TEST_F(Cli, CheckTakesSeveralScriptsWerrorAndIgnore) {
    Write(root_ + "/a.ini", Crlf({"[Start]", "WriteReg=Keys,,,,yes", "[Keys]", "HKLM\\Software\\T,V,STRING,x"}));
    Write(root_ + "/b.ini", Crlf({"[Start]", "WriteReg=Keys", "[Keys]", "HKLM\\Software\\T,V,Dword,1"}));
    Outcome both = Qor("check " + Quote(root_ + "/a.ini") + " " + Quote(root_ + "/b.ini"));
    EXPECT_EQ(both.code, 1);
    EXPECT_NE(both.out.find("a.ini:2:"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("b.ini:4:") , std::string::npos) << both.out;
    EXPECT_NE(both.out.find("did you mean DWORD? [value-type]"), std::string::npos) << both.out;

    EXPECT_EQ(Qor("check " + Quote(root_ + "/a.ini")).code, 0);  // a warning only
    Outcome werror = Qor("check --werror " + Quote(root_ + "/a.ini"));
    EXPECT_EQ(werror.code, 1);
    EXPECT_NE(werror.out.find("a.ini:2:18: error: switch field 'yes'"), std::string::npos) << werror.out;
    Outcome ignored = Qor("check --werror --ignore switch-never " + Quote(root_ + "/a.ini"));
    EXPECT_EQ(ignored.code, 0);
    EXPECT_EQ(ignored.out, "");
    Outcome unknown = Qor("check --ignore switch " + Quote(root_ + "/a.ini"));
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("--ignore switch: no diagnostic has that identifier; did you mean switch-never?"),
              std::string::npos)
        << unknown.err;
}

}  // namespace

namespace {

using namespace clitest;

// The diagnostics of one id in check's JSON, by line.
std::set<int> LinesOf(const std::string& checkJson, const std::string& id) {
    std::set<int> lines;
    const json doc = json::parse(checkJson);
    for (const auto& d : doc["diagnostics"])
        if (d["id"] == id) lines.insert(d["line"].get<int>());
    return lines;
}

// Every system a machine can be made as, as machine init lists them.
std::vector<std::string> AllSystems(const std::string& initHelp) {
    std::vector<std::string> systems;
    std::regex name("QOR_[A-Za-z0-9_]+");
    for (auto it = std::sregex_iterator(initHelp.begin(), initHelp.end(), name); it != std::sregex_iterator(); ++it)
        if (std::find(systems.begin(), systems.end(), it->str()) == systems.end()) systems.push_back(it->str());
    return systems;
}

// check and the engine agree on system-name conditions: a line check calls
// never true writes nothing on any system, and the others write exactly on
// the systems the table names. The engine's operators and precedence are its
// own: "+" and "-" combine names too, and "!" binds only the name after it
// until the next operator arrives.
TEST_F(Cli, CheckAndTheEngineAgreeOnConditions) {
    struct Row {
        std::string condition;
        std::set<std::string> holdsOn;  // empty: never true
    };
    const std::vector<Row> rows = {
        {"QOR_WinXP^QOR_Win98", {}},
        {"QOR_Win98+QOR_WinXP", {"QOR_Win98", "QOR_Win98SE", "QOR_WinXP"}},
        {"QOR_Vista64-QOR_AMD64", {"QOR_Vista64", "QOR_AMD64"}},
        {"!QOR_", {}},
        {"QOR_Win9|", {}},
        // (0 ^ !0) | 1 by ordinary precedence, but 0 ^ (!0 | 1) here.
        {"QOR_Win2000^!QOR_Win2000|QOR_WinME", {}},
        {"QOR_Vista", {"QOR_Vista32", "QOR_Vista64"}},
    };
    std::vector<std::string> lines = {"[Start]"};
    for (size_t i = 0; i < rows.size(); ++i) lines.push_back("WriteReg=K" + std::to_string(i) + "," + rows[i].condition);
    for (size_t i = 0; i < rows.size(); ++i) {
        lines.push_back("[K" + std::to_string(i) + "]");
        lines.push_back("HKCU\\Software\\T,V" + std::to_string(i) + ",STRING,x");
    }
    std::string script = root_ + "/pkg/setup.ini", text;
    for (const auto& l : lines) text += l + "\r\n";
    Write(script, text);
    const Outcome checked = Qor("check --json " + Quote(script));
    const std::set<int> never = LinesOf(checked.out, "condition-never-true");
    SCOPED_TRACE(checked.out);

    std::vector<std::set<std::string>> wrote(rows.size());
    const std::vector<std::string> systems = AllSystems(Qor("machine init --os none").err);
    ASSERT_GE(systems.size(), 13u);
    for (const std::string& os : systems) {
        machine_ = root_ + "/m-" + os;
        ASSERT_EQ(Qor("machine init --os " + os).code, 0) << os;
        ASSERT_EQ(Qor("install " + Quote(script)).code, 0) << os;
        for (size_t i = 0; i < rows.size(); ++i)
            if (Qor("reg query 'HKCU\\Software\\T' V" + std::to_string(i)).code == 0) wrote[i].insert(os);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].condition);
        EXPECT_EQ(wrote[i], rows[i].holdsOn);
        EXPECT_EQ(never.count(int(i) + 2) == 1, wrote[i].empty());
    }
}

// check and the engine agree on where a copy into the system folder lands:
// check warns of exactly the copies that some 64-bit system takes to
// SysWOW64, conditions (with the engine's operators) and the folders WoW64
// leaves alone (driverstore only from 2008 R2 on) both counted.
TEST_F(Cli, CheckAndTheEngineAgreeOnWhereSystemFolderCopiesLand) {
    struct Row {
        std::string folder, condition;
        bool landsInSysWow64;
    };
    const std::vector<Row> rows = {
        {"", "", true},
        {"", "QOR_WinXP", false},
        {"", "QOR_WinXP+QOR_Vista64", true},
        {"", "QOR_Vista64^!QOR_Vista64", false},
        {"\\drivers", "QOR_2008R2", true},
        {"\\driverstore", "QOR_2008R2", false},
        {"\\driverstore", "QOR_Vista64", true},
        {"\\catroot", "", false},
        {"\\drivers\\etc", "", false},
        {"\\spool\\drivers", "", false},
    };
    std::string text = "[Start]\r\nCopyFile=Files\r\n[Files]\r\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string name = "f" + std::to_string(i) + ".sys";
        Write(root_ + "/pkg/" + name, name);
        text += name + ",@SourceDir,@SystemDir" + rows[i].folder + "," + rows[i].condition + "\r\n";
    }
    std::string script = root_ + "/pkg/setup.ini";
    Write(script, text);
    const std::set<int> warned = LinesOf(Qor("check --json " + Quote(script)).out, "system-folder-copy-64");

    std::vector<bool> landed(rows.size(), false);
    for (const char* os : {"QOR_AMD64", "QOR_IA64_Win64", "QOR_Vista64", "QOR_2008R2"}) {
        machine_ = root_ + "/m-" + os;
        ASSERT_EQ(Qor(std::string("machine init --os ") + os).code, 0);
        ASSERT_EQ(Qor("install " + Quote(script)).code, 0) << os;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(Host("WINDOWS/SysWOW64"), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            for (size_t i = 0; i < rows.size(); ++i)
                if (it->path().filename() == "f" + std::to_string(i) + ".sys") landed[i] = true;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("@SystemDir" + rows[i].folder + " if " + rows[i].condition);
        EXPECT_EQ(landed[i], rows[i].landsInSysWow64);
        EXPECT_EQ(warned.count(int(i) + 4) == 1, landed[i]);
    }
}

}  // namespace

namespace {

using namespace clitest;

std::string WindowsOfHost(const std::string& host) {
    std::string w = "Z:" + host;
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

// check reads a script by every path form the other commands take, and
// checks the files of sources given as full Windows paths too.
TEST_F(Cli, CheckTakesWindowsPathsAndChecksFullSourcePaths) {
    ASSERT_EQ(Qor("machine init").code, 0);
    const std::string pkg = root_ + "/pkg";
    Write(pkg + "/a.sys", "A");
    const std::string script = Crlf({"[Start]", "CopyFile=Files", "[Files]",
                                     "a.sys," + WindowsOfHost(pkg) + ",C:\\Dst",
                                     "b.sys," + WindowsOfHost(pkg) + ",C:\\Dst",
                                     "c.sys," + WindowsOfHost(root_ + "/nosuch") + ",C:\\Dst",
                                     "d.sys,C:\\Pkg,C:\\Dst"});
    Write(pkg + "/setup.ini", script);
    Write(Host("Pkg/setup.ini"), script);
    Write(Host("Pkg/d.sys"), "D");
    for (const std::string& given : {pkg + "/setup.ini", WindowsOfHost(pkg + "/setup.ini"), std::string("C:\\Pkg\\setup.ini")}) {
        SCOPED_TRACE(given);
        Outcome r = Qor("check --json " + Quote(given));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(LinesOf(r.out, "copy-file-missing"), (std::set<int>{5})) << r.out;
        EXPECT_EQ(LinesOf(r.out, "copy-source-missing"), (std::set<int>{6})) << r.out;
        EXPECT_EQ(json::parse(r.out)["diagnostics"].size(), 2u) << r.out;
    }
    Outcome missing = Qor("check " + Quote("C:\\Pkg\\none.ini"));
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "qorsetup: C:\\Pkg\\none.ini: no such file\n");
}

}  // namespace

namespace {

using namespace clitest;

// The install-section lookup reads every decoration joined to the name:
// check warns of exactly the INFs where the engine's lookup finds nothing.
TEST_F(Cli, CheckOfAnInfAgreesWithTheInstallSectionLookup) {
    ASSERT_EQ(Qor("machine init").code, 0);
    const struct {
        std::string manufacturer;
        bool found;
    } rows[] = {{"Acme=Acme", true}, {"Acme=Acme,NT", true}, {"Acme=Acme,NT,NTamd64", false}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.manufacturer);
        const std::string inf = root_ + "/d" + std::to_string(++n) + ".inf";
        Write(inf, Crlf({"[Manufacturer]", row.manufacturer, "[Acme]", "Dev=Inst,PCI\\VEN_1234&DEV_0020", "[Acme.NT]",
                         "Dev=Inst,PCI\\VEN_1234&DEV_0020", "[Acme.NTamd64]", "Dev=Inst,PCI\\VEN_1234&DEV_0020",
                         "[Inst]"}));
        Write(root_ + "/session", "GetINFInstallSection \"" + WindowsOfHost(inf) + "\" \"PCI\\VEN_1234&DEV_0020\"\n");
        Outcome s = Qor("session " + Quote(root_ + "/session"));
        EXPECT_EQ(s.out.rfind(row.found ? "GetINFInstallSection = 1" : "GetINFInstallSection = 0", 0), 0u) << s.out;
        Outcome c = Qor("check --json " + Quote(inf));
        EXPECT_EQ(LinesOf(c.out, "inf-install-lookup-missing").empty(), row.found) << c.out;
    }
}

// check follows the INF an Execute line hands to the INF installer: the
// call's faults at the script's line, the INF's own at the INF's, each INF
// read once, on the systems the line's conditions let it run on.
TEST_F(Cli, CheckFollowsTheInfAScriptHandsToTheInstaller) {
    const std::string pkg = root_ + "/pkg";
    Write(pkg + "/setup.ini",
          Crlf({"[Start]", "Execute=Run", "[Run]", Hinf("DefaultInstal", "drv\\driver.inf"),
                Hinf("DefaultInstall", "drv\\none.inf"), Hinf("NtOnly", "drv\\DRIVER.INF"),
                Hinf("NtOnly", "drv\\driver.inf") + ",QOR_WinXP|QOR_Vista64", Hinf("DefaultInstall", "drv\\driver.inf"),
                "\"@SystemDir\\Rundll32.exe setupapi.dll,InstallHinfSection DefaultInstall 132 @Drivers\\x.inf\""}));
    Write(pkg + "/drv/driver.inf",
          Crlf({"[Version]", "Signature=\"$Windows NT$\"", "[DefaultInstall]", "CopyFiles=Files",
                "[DefaultInstall.NTamd64]", "CopyFiles=Files", "[ ntonly.NT ]", "CopyFiles=Files", "[Manufacturer]",
                "Acme=Acme", "[Acme]", "%Dev%=DefaultInstall,PCI\\VEN_1234&DEV_0020", "[Files]", "a.sys"}));
    Outcome c = Qor("check --json " + Quote(pkg + "/setup.ini"));
    EXPECT_EQ(c.code, 1) << c.err;
    const json doc = json::parse(c.out);
    std::multiset<std::tuple<std::string, int, std::string>> found;
    for (const auto& d : doc["diagnostics"]) {
        std::string file = d["file"];
        found.insert({file.substr(pkg.size() + 1), d["line"].get<int>(), d["id"]});
    }
    const std::multiset<std::tuple<std::string, int, std::string>> expected = {
        {"setup.ini", 4, "installhinf-section-missing"},
        {"setup.ini", 5, "installhinf-inf-missing"},
        // [ntonly.NT] is chosen on the NT systems only; the INF's name is
        // found whatever its letter case, and its own diagnostics are not
        // given again.
        {"setup.ini", 6, "installhinf-section-missing"},
        {"drv/driver.inf", 5, "installhinf-decoration-never-chosen"},
        {"drv/driver.inf", 12, "inf-undefined-string"},
        // A path made of the installer's variables is known only then.
        {"setup.ini", 9, "unset-variable"},
    };
    EXPECT_EQ(found, expected) << c.out;
    for (const auto& d : doc["diagnostics"]) {
        const std::string message = d["message"];
        if (d["line"] == 4 && d["id"] == "installhinf-section-missing") {
            EXPECT_NE(message.find("on every system"), std::string::npos) << message;
            EXPECT_NE(message.find("did you mean DefaultInstall?"), std::string::npos) << message;
            EXPECT_EQ(d["column"], int(std::string("\"@SystemDir\\Rundll32.exe setupapi.dll,InstallHinfSection ").size()) + 1);
        }
        if (d["line"] == 6) {
            EXPECT_NE(message.find("QOR_Win98SE"), std::string::npos) << message;
            EXPECT_EQ(message.find("QOR_WinXP"), std::string::npos) << message;
        }
        if (d["id"] == "inf-undefined-string")
            EXPECT_NE(message.find("setup.ini:4 hands to the installer"), std::string::npos) << message;
    }

    // The same ids in the text, SARIF, --werror and --ignore as the script's.
    Outcome text = Qor("check " + Quote(pkg + "/setup.ini"));
    EXPECT_NE(text.out.find("drv/driver.inf:5:1: warning: "), std::string::npos) << text.out;
    Outcome sarif = Qor("check --format sarif --sarif-root " + Quote(pkg) + " " + Quote(pkg + "/setup.ini"));
    bool inInf = false;
    const json log = json::parse(sarif.out);
    for (const auto& r : log["runs"][0]["results"])
        inInf |= r["ruleId"] == "inf-undefined-string" &&
                 r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == "drv/driver.inf" &&
                 r["locations"][0]["physicalLocation"]["region"]["startLine"] == 12;
    EXPECT_TRUE(inInf) << sarif.out;
    // An INF for the installer alone has no [Manufacturer], and needs none.
    Write(pkg + "/drv/plain.inf", INSTALLER_INF);
    Write(pkg + "/drv/a.sys", "a");
    Write(pkg + "/drv/b.sys", "b");
    Write(pkg + "/warn.ini", HinfScript(Hinf("DefaultInstall", "drv\\plain.inf")));
    const std::string warn = " " + Quote(pkg + "/warn.ini");
    EXPECT_EQ(Qor("check" + warn).code, 0);
    Outcome werror = Qor("check --werror --json" + warn);
    EXPECT_EQ(werror.code, 1);
    const json promoted = json::parse(werror.out)["diagnostics"];
    ASSERT_EQ(promoted.size(), 1u) << werror.out;
    EXPECT_EQ(promoted[0]["id"], "installhinf-decoration-never-chosen");
    EXPECT_EQ(promoted[0]["severity"], "error");
    EXPECT_EQ(Qor("check --werror --ignore installhinf-decoration-never-chosen" + warn).out, "");
}

// check and the machine's INF installer agree on the section a call gets on
// each system: check says the installer finds none on exactly the systems
// where an install copies nothing, and a decorated section it says is never
// carried out copies nothing anywhere. Each section copies a file of its own.
TEST_F(Cli, CheckAndTheInfInstallerAgreeOnTheSectionEachSystemGets) {
    const std::vector<std::string> systems = {"QOR_Win98SE", "QOR_Win2000", "QOR_WinXP", "QOR_Vista64"};
    const struct Row {
        std::vector<std::string> headers;
        std::string named;
    } rows[] = {
        {{"Go", "Go.NT", "Go.NTx86"}, "Go"},  {{"GO.nt"}, "go"},         {{"Go.NTamd64", "Go"}, "Go"},
        {{"Go.NTamd64"}, "Go"},               {{" go.ntx86 ", "Go.NTia64"}, "Go"}, {{"Go.NT"}, "Go.NT"},
        {{"Other"}, "Go"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named + " in " + row.headers.front());
        const std::string pkg = root_ + "/agree" + std::to_string(++n);
        std::vector<std::string> inf = {"[Version]", "[DestinationDirs]", "DefaultDestDir=10"};
        std::map<int, size_t> headerAt;  // INF line -> header
        for (size_t i = 0; i < row.headers.size(); ++i) {
            headerAt[int(inf.size()) + 1] = i;
            inf.insert(inf.end(), {"[" + row.headers[i] + "]", "CopyFiles=@" + std::to_string(i) + ".sys"});
            Write(pkg + "/" + std::to_string(i) + ".sys", "x");
        }
        std::string text;
        for (const auto& l : inf) text += l + "\r\n";
        Write(pkg + "/go.inf", text);
        Write(pkg + "/setup.ini", HinfScript(Hinf(row.named, "go.inf")));
        Outcome c = Qor("check --json " + Quote(pkg + "/setup.ini"));
        std::string missing;
        std::set<size_t> neverChosen;
        const json found = json::parse(c.out);
        for (const auto& d : found["diagnostics"]) {
            if (d["id"] == "installhinf-section-missing") missing = d["message"].get<std::string>();
            if (d["id"] == "installhinf-decoration-never-chosen") neverChosen.insert(headerAt.at(d["line"].get<int>()));
        }
        std::set<size_t> copiedSomewhere;
        for (const std::string& system : systems) {
            SCOPED_TRACE(system);
            machine_ = pkg + "/" + system;
            ASSERT_EQ(Qor("machine init --os " + system).code, 0);
            ASSERT_EQ(Qor("install " + Quote(pkg + "/setup.ini")).code, 0);
            std::vector<size_t> copied;
            const std::string windows = system == "QOR_Win2000" ? "WINNT/" : "WINDOWS/";
            for (size_t i = 0; i < row.headers.size(); ++i)
                if (fs::exists(Host(windows + std::to_string(i) + ".sys"))) copied.push_back(i);
            EXPECT_LE(copied.size(), 1u);
            copiedSomewhere.insert(copied.begin(), copied.end());
            const size_t at = missing.find(system);
            const bool named = missing.find("every system") != std::string::npos ||
                               (at != std::string::npos && !std::isalnum((unsigned char)missing[at + system.size()]));
            EXPECT_EQ(named, copied.empty()) << missing;
        }
        for (size_t i : neverChosen) EXPECT_FALSE(copiedSomewhere.count(i)) << row.headers[i];
    }
}

}  // namespace

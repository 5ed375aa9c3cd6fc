// The kinds of diagnostic `qorsetup check` gives, with their stable
// identifiers. The script-language reference lists them in this order; a
// test keeps the two in step.
#include "check/check.h"

namespace qorsetup {

// The table is built on the first call and lives until the program ends. Each later call hands out
// the same const vector, so a caller may hold on to a reference or pointer to an entry;
// FindDiagnosticKind relies on this when it returns the address of one. Nothing can add entries at
// run time, which keeps those addresses fixed. The order of the rows is also the order of
// `--list`, and it decides which identifier Check suggests for a mistyped `--ignore`: "header"
// leads to header-blanks, because that row comes before not-a-header.
const std::vector<DiagnosticKind>& DiagnosticKinds() {
    // Each row holds the identifier, whether the kind is an error, and the summary. `--list`
    // prints the first row as "utf8-bom  warning  the file begins with ...", since its flag is
    // false. Code that reports a diagnostic names its kind by a string literal, so renaming an
    // identifier here needs the same change there: the reporting functions of check_inf.cpp give
    // an identifier they cannot find the severity of a warning, without any message. Identifiers
    // must also stay unique, because a lookup stops at the first equal one and a second row would
    // never supply its severity.
    static const std::vector<DiagnosticKind> kinds = {
        // The file and its sections.
        {"utf8-bom", false, "the file begins with a UTF-8 byte-order mark"},
        {"utf16-text", false, "the file is UTF-16 text, read as its ANSI (Windows-1252) text"},
        {"lone-carriage-return", false, "a carriage return without a line feed: the byte after it ends the line"},
        {"text-before-first-section", false, "lines before the first section header belong to no section"},
        {"header-blanks", false, "a section header with blanks around its brackets is never found by name"},
        {"not-a-header", false, "text after the closing bracket: the line is no section header"},
        {"duplicate-header", false, "a second section of the same name is never found by name"},
        {"special-section-case", true, "[Start], [Constant], ... written in another letter case"},
        {"section-limit", true, "more than 4096 sections: the rest of the file is not loaded"},
        {"no-start", false, "no [Start], [RegWrite] or [FileCopy] section: nothing runs"},
        // Constants, installer variables and [Startup].
        {"undefined-constant", false, "a %name% that no [Constant] or [Package] line defines"},
        {"constant-without-equals", false, "a constant line without \"=\" defines the placeholder %%"},
        {"constant-comment-blank", false, "blanks before \";\" in [Constant]: the line is a definition"},
        {"constant-redefined", false, "a constant defined twice: the first definition wins"},
        {"constant-order", false, "a constant's value uses one defined before it: that placeholder stays"},
        {"brackets-end-section", false, "a line holding \"[\" and \"]\" ends the reading of [Constant], [Package] or [Startup]"},
        {"section-name-in-text", false, "a line before the section that holds its header text starts the reading there"},
        {"unset-variable", false, "an @name the installer does not set: the line never acts"},
        {"variable-prefix", false, "@name is replaced inside a longer @nameXYZ"},
        {"variable-in-header", false, "an @name in a section header is never replaced for the engine's lookups"},
        {"variable-in-startup", false, "[Startup] is read at loading, before any @name is set"},
        {"startup-key-without-hash", false, "a [Startup] key that does not begin with \"#\" is left out"},
        // Directives and section calls.
        {"keyword-case", true, "a command keyword in another letter case: the line is ignored"},
        {"keyword-blank", true, "a blank between the keyword and \"=\": the line is ignored"},
        {"unknown-keyword", false, "a directive whose keyword is none of the commands"},
        {"directive-without-equals", true, "a command keyword without \"=\": the directive names no section"},
        {"missing-section", true, "a directive or section call names a section that does not exist"},
        {"empty-section", false, "a directive names a section that holds no lines"},
        {"blank-before-comma", true, "a blank after a section name becomes part of the name"},
        {"not-a-section-call", false, "text beside the brackets of a section call: the line is ignored"},
        {"section-calls-itself", true, "a section that calls itself, directly or through others"},
        {"section-walks", true, "calls that branch into calls: a run would enter more sections than the engine allows"},
        {"fixed-section-runs-twice", false, "[RegWrite] and [FileCopy] run by themselves; a directive runs them again"},
        {"addicon-ignored", false, "AddIcon lines are recognised and never act"},
        {"addcomponent-outside-tree", false, "AddComponent outside [Start] and component sections lists nothing"},
        {"directive-in-item-section", false, "a directive inside a section of items is read as an item"},
        {"section-unreachable", false, "a section of directives that nothing names never runs, and its lines are not checked"},
        // Fields of item lines.
        {"unclosed-quote", true, "a double quote without its partner: the field is empty"},
        {"equals-in-fields", true, "an \"=\" splits the line before any comma"},
        {"too-few-fields", true, "an item line without all of its command's fields"},
        {"field-trailing-blank", false, "a field keeps the blanks before its comma"},
        {"comment-in-data", false, "\"; text\" after STRING data, a destination or a profile value is kept as part of it"},
        // Conditions.
        {"blank-beside-operator", true, "a blank beside |, ^ or ! becomes part of a name"},
        {"unknown-system", true, "a system name that names no system: it is never true"},
        {"system-name-partial", false, "a system name is also part of another system's name"},
        {"marker-wrong-field", true, "a marker or keyword in another condition field than its own"},
        {"unknown-marker", false, "a word in condition fields 6 to 8 that is no marker counts as absent"},
        {"marker-no-effect", false, "a marker on a line of a command that does not use it"},
        {"marker-on-directive", true, "REGWRITE_64KEY, FILECOPY_64SYS and No_Uninstall on a directive reach no item"},
        {"isexec-not-execute", true, "ISExec on a line that is not an Execute item: the line never runs"},
        {"unknown-colour-depth", false, "a word in the colour-depth field that is no depth name"},
        {"colour-negation", false, "a \"!\" counts only as the first character of the colour-depth field"},
        {"condition-never-true", false, "a system-name condition that holds on no system, or a switch expression that is false"},
        {"switch-never", false, "a switch field that is neither 1, TRUE nor an expression: never true"},
        {"run-once-field", false, "a run-once field that is not RunOnce: the line never applies"},
        {"extra-condition-fields", false, "text after the eighth condition field is not looked at"},
        {"delete-item-conditions", false, "DeleteFile and DeleteReg items take no condition fields"},
        {"relative-destination", false, "a CopyFile, DeleteFile or WriteProfile destination without a drive lands below the installer's current folder"},
        // CopyFile.
        {"copy-source-missing", false, "a CopyFile source folder that does not exist"},
        {"copy-file-missing", false, "a CopyFile source file that does not exist"},
        {"system-folder-copy-64", false, "a CopyFile into the system folder that can run on 64-bit Windows and lands in SysWOW64 there: no FILECOPY_64SYS, or marked but into a folder below the system folder"},
        {"no-64bit-helper", false, "FILECOPY_64SYS lines, and no CopyFile line copies the 64-bit helper"},
        {"copy-no-destination", true, "a CopyFile item without a destination folder"},
        {"pattern-literal-star", false, "a \"*\" inside a longer part of a pattern stands for itself"},
        {"pattern-star-alone", false, "the pattern \"*\" alone matches only names that begin with a dot"},
        {"pattern-no-match", false, "a pattern that matches no file of the source folder"},
        {"names-empty-entry", false, "an empty entry ends a list of file names"},
        // WriteReg and DeleteReg.
        {"registry-root", true, "a root other than HKLM, HKCR, HKCU, HKU, HKCC, HKDD: the key goes below HKLM"},
        {"value-type", true, "a value type other than DWORD, STRING or BINARY: nothing is written"},
        {"dword-not-number", false, "DWORD data that is no number is written as 0"},
        {"dword-octal", false, "DWORD data with a leading 0 is read as octal"},
        {"dword-expression-base", false, "numbers in a DWORD expression are read as decimal: 0x10 is 0, 010 is 10"},
        {"dword-clamped", false, "DWORD data beyond the signed 32-bit range is clamped"},
        {"binary-uppercase-hex", true, "upper-case hexadecimal digits in BINARY data count as 0"},
        {"binary-not-hex", true, "a character in BINARY data that is no hexadecimal digit counts as 0"},
        {"binary-odd-digits", false, "BINARY data with an odd number of digits"},
        // Execute.
        {"execute-relative", false, "an Execute command without a drive runs from the installer's current folder"},
        {"execute-single-quotes", false, "single quotes in an Execute command become double quotes"},
        // Components.
        {"component-missing", true, "AddComponent names a section that does not exist"},
        {"component-no-id", true, "a component section without an ID line"},
        {"component-duplicate-id", true, "two components with the same ID: the first is always found"},
        {"component-id-prefix", false, "a key that begins with ID counts as the component's ID line"},
        {"component-commented-addcomponent", false, "a commented-out AddComponent still marks sub-components"},
        {"component-number", false, "Display or Select that is no number reads as 0"},
        // Driver INF files.
        {"inf-no-manufacturer", true, "no entry line after [Manufacturer]: no adapter is ever found"},
        {"inf-decoration-never-chosen", false, "a decoration of the manufacturer line that the engine chooses on no system"},
        {"inf-models-missing", true, "the model section the engine reads on some system does not exist"},
        {"inf-install-lookup-missing", false, "the model section the install-section lookup reads (all decorations joined) does not exist"},
        {"inf-undefined-string", false, "a %name% that [Strings] does not define"},
        {"inf-no-device-line", true, "no device line of the model section matches a hardware identifier the package names"},
        {"inf-install-section-missing", true, "a device line names an install section that does not exist"},
        // INF files a script hands to the machine's INF installer.
        {"installhinf-inf-missing", true, "an InstallHinfSection call names an INF the package does not hold"},
        {"installhinf-section-missing", true, "the INF installer finds no section for the name an InstallHinfSection call gives"},
        {"installhinf-decoration-never-chosen", false, "a decorated form of the section an InstallHinfSection call names that the INF installer never carries out"},
    };
    // The vector goes out by reference, so a call costs no copy of the table. It has to be the
    // static one: returning a vector local to the call would leave FindDiagnosticKind with
    // pointers to entries that are destroyed as soon as its loop ends. Flipping a row's flag here
    // changes the severity that `--list` shows, the severity that the functions of check_inf.cpp
    // put into their diagnostics, and through the error count the exit code of a check.
    return kinds;
}

// Looks an identifier up by walking the table from its beginning until one is equal. The
// comparison is exact, letter case included: "inf-models-missing" gives its row, while
// "INF-models-missing" and "inf-models" give null. Check depends on that strictness to refuse a
// mistyped `--ignore`, and does its own looser search for a suggestion afterwards. The pointer
// returned belongs to the table, so the caller must not delete it and need not copy the entry.
const DiagnosticKind* FindDiagnosticKind(const std::string& id) {
    // The loop variable must stay a reference. With a plain `auto` it would be a copy that dies at
    // the end of each round, and the address returned below would point to it instead of to the
    // table's own entry. A linear walk is enough here, as lookups happen once for each `--ignore`
    // and once for each diagnostic check_inf.cpp reports, not for every line of a script.
    for (const auto& k : DiagnosticKinds())
        if (id == k.id) return &k;
    // Null means that no row has this identifier, and it is an ordinary answer that callers must
    // test for. Check turns it into a usage error that names the nearest identifier it can find.
    // Report in check_inf.cpp tests the pointer before it reads the error flag, so that a
    // diagnostic with an unlisted identifier still comes out, as a warning.
    return nullptr;
}

}  // namespace qorsetup

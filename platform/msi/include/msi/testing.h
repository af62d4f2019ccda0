// Test support: small packages built at test time with wixl from sources written here.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace msi::test {

struct TPackageSpec {
    std::string name = "Demo";
    std::string productCode = "{11111111-2222-3333-4444-555555555555}";
    std::string packageCode;  // empty: a new one each build (set with msibuild otherwise)
    std::string version = "1.0.0";
    std::string componentGuid = "{AAAAAAAA-0000-0000-0000-000000000001}";
    std::string platform = "x86";  // or "x64"
    bool perMachine = true;
    bool embedCab = true;
    bool win64Component = false;
    std::vector<std::pair<std::string, std::string>> files = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    // Registry values under HKLM\Software\Tvx\<name> (name, value as the Registry table holds it).
    std::vector<std::pair<std::string, std::string>> values = {{"Temp", "[MSINTEMP]"}, {"Dir", "[INSTALLDIR]"}};
    std::vector<std::pair<std::string, std::string>> properties = {{"MSINTEMP", "none"}};
};

inline std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Builds <folder>/<file> from its description; the sources go into <folder>/src-<file>/.
inline std::filesystem::path BuildPackage(const std::filesystem::path& folder, const std::string& file,
                                          const TPackageSpec& spec) {
    namespace fs = std::filesystem;
    const fs::path src = folder / ("src-" + file);
    fs::create_directories(src);
    std::string wxs = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
                      "<Product Id=\"" + spec.productCode + "\" Name=\"" + XmlEscape(spec.name) +
                      "\" Language=\"1033\" Version=\"" + spec.version +
                      "\" Manufacturer=\"Tvx Test\" UpgradeCode=\"{11111111-2222-3333-4444-666666666666}\">\n"
                      "<Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"" +
                      (spec.perMachine ? "perMachine" : "perUser") + "\"" +
                      (spec.platform == "x64" ? " Platform=\"x64\"" : "") + "/>\n"
                      "<Media Id=\"1\" Cabinet=\"data1.cab\" EmbedCab=\"" + (spec.embedCab ? "yes" : "no") + "\"/>\n";
    for (const auto& [k, v] : spec.properties)
        wxs += "<Property Id=\"" + k + "\" Value=\"" + XmlEscape(v) + "\"/>\n";
    wxs += "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"" +
           std::string(spec.platform == "x64" ? "ProgramFiles64Folder" : "ProgramFilesFolder") +
           "\"><Directory Id=\"INSTALLDIR\" Name=\"" + XmlEscape(spec.name) + "\">\n"
           "<Component Id=\"Main\" Guid=\"" + spec.componentGuid + "\"" +
           (spec.win64Component ? " Win64=\"yes\"" : "") + ">\n";
    int n = 0;
    for (const auto& [name, content] : spec.files) {
        std::ofstream(src / name, std::ios::binary) << content;
        ++n;
        wxs += "<File Id=\"F" + std::to_string(n) + "\" Name=\"" + XmlEscape(name) + "\" Source=\"" + XmlEscape(name) + "\"" + (n == 1 ? " KeyPath=\"yes\"" : "") + "/>\n";
    }
    for (const auto& [name, value] : spec.values)
        wxs += "<RegistryValue Root=\"HKLM\" Key=\"Software\\Tvx\\" + XmlEscape(spec.name) + "\" Name=\"" +
               XmlEscape(name) + "\" Type=\"string\" Value=\"" + XmlEscape(value) + "\"/>\n";
    wxs += "</Component></Directory></Directory></Directory>\n"
           "<Feature Id=\"Complete\" Level=\"1\"><ComponentRef Id=\"Main\"/></Feature>\n"
           "</Product></Wix>\n";
    std::ofstream(src / "package.wxs") << wxs;
    const fs::path out = folder / file;
    const std::string command = std::string(TVX_WIXL) + " -a " + (spec.platform == "x64" ? "x64" : "x86") + " -o '" +
                                out.string() + "' '" + (src / "package.wxs").string() + "' > '" +
                                (src / "wixl.log").string() + "' 2>&1";
    // wixl finds the sources relative to the current folder.
    const fs::path previous = fs::current_path();
    fs::current_path(src);
    const int status = std::system(command.c_str());
    fs::current_path(previous);
    if (status != 0) throw std::runtime_error("wixl failed for " + file);
    if (!spec.packageCode.empty()) {
        // wixl makes a new package code each build: msibuild sets the one asked for.
        const std::string set = "msibuild '" + out.string() + "' -s '" + spec.name + "' 'Tvx Test' '" +
                                (spec.platform == "x64" ? "x64" : "Intel") + ";1033' '" + spec.packageCode +
                                "' > /dev/null 2>&1";
        if (std::system(set.c_str()) != 0) throw std::runtime_error("msibuild failed for " + file);
    }
    if (!spec.embedCab) {
        // wixl leaves an external cabinet out: gcab makes it beside the package, its entries
        // named by the File keys.
        const fs::path keys = src / "keys";
        fs::create_directories(keys);
        std::string list;
        n = 0;
        for (const auto& [name, content] : spec.files) {
            const std::string key = "F" + std::to_string(++n);
            std::ofstream(keys / key, std::ios::binary) << content;
            list += " '" + (keys / key).string() + "'";
        }
        const std::string cab = "gcab -c -n '" + (folder / "data1.cab").string() + "'" + list + " > /dev/null 2>&1";
        if (std::system(cab.c_str()) != 0) throw std::runtime_error("gcab failed for " + file);
    }
    return out;
}

// As BuildPackage, from a package of the same name and description built once per process
// (wixl runs once) and copied here with its sources (and its external cabinet). The copies share
// one package code: a test that needs another code builds another name, or with BuildPackage.
inline std::filesystem::path BuildPackageOnce(const std::filesystem::path& folder, const std::string& file,
                                              const TPackageSpec& spec) {
    namespace fs = std::filesystem;
    std::string key = file + '\n' + spec.name + '\n' + spec.productCode + '\n' + spec.packageCode + '\n' +
                      spec.version + '\n' + spec.componentGuid + '\n' + spec.platform + '\n' +
                      (spec.perMachine ? "m" : "u") + (spec.embedCab ? "e" : "x") + (spec.win64Component ? "w" : "n");
    for (const auto* list : {&spec.files, &spec.values, &spec.properties}) {
        key += "\n#" + std::to_string(list->size());
        for (const auto& [k, v] : *list)
            key += "\n" + std::to_string(k.size()) + ":" + k + std::to_string(v.size()) + ":" + v;
    }
    // The built packages, each in a folder of its own, removed when the process ends.
    static struct TBuilt {
        fs::path root;
        std::map<std::string, fs::path> folders;
        ~TBuilt() {
            std::error_code ec;
            if (!root.empty() && ::getpid() == owner) fs::remove_all(root, ec);
        }
        pid_t owner = ::getpid();
    } built;
    if (built.root.empty())
        built.root = fs::temp_directory_path() / ("tvx-msi-packages-" + std::to_string(::getpid()));
    auto at = built.folders.find(key);
    if (at == built.folders.end() || !fs::exists(at->second / file)) {
        const fs::path where = built.root / std::to_string(built.folders.size());
        fs::remove_all(where);
        fs::create_directories(where);
        BuildPackage(where, file, spec);
        at = built.folders.insert_or_assign(key, where).first;
    }
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(at->second))
        fs::copy(e.path(), folder / e.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return folder / file;
}

}  // namespace msi::test

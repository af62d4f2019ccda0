// Writes the seed corpora of the form-layer fuzz targets: seeds CORPUS KIND, where KIND is
// formfile, formtext, script, html or rules.
#include <fstream>
#include <string>
#include <vector>

#include "vcl/FormFile.h"

namespace {

// Forms in the text language, written as they stand for formtext and compiled first for formfile.
// The first nests controls with event names, the second has string lists, #13#10 and joined
// strings, the third many kinds of value: suffixed numbers, binary, set, nil, list and collection.
const char* kForms[] = {
    "object F: TPoolTemplate\n  Caption = 'Welcome'\n  ClientWidth = 400\n  object Panel1: TPanel\n"
    "    object Next: TButton\n      Tag = 1\n      Enabled = False\n      OnClick = Button1Click\n    end\n"
    "  end\n  object Agree: TRzCheckBox\n    Hint = AGREE\n    OnClick = CheckBox1Click\n  end\nend\n",
    "object F: TPoolTemplate\n  object Memo1: TMemo\n    ReadOnly = True\n    Lines.Strings = (\n      'one'\n"
    "      'two')\n  end\n  object E: TEdit\n    Text = 'a'#13#10'b' + 'c'\n    OnChange = Edit1Change\n  end\nend\n",
    "inherited F: TForm [2]\n  R = 1.5\n  S = 0.25s\n  C = 12.5c\n  D = 45000.5d\n  W = 'x'#1055\n  B = { 00FF }\n"
    "  Set1 = [akLeft, akTop]\n  N = nil\n  L = ( 1 'a' ( b ) )\n  Coll = < item A = 1 end item 3 B = 'x' end >\n"
    "  Big = 10000000000\nend\n",
};

// Binary mode keeps line ends and zero bytes as given. The stream is a temporary, closed at the
// end of the statement; the directory must already exist, as ofstream creates none.
void Write(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

// Returns 1 for missing arguments or an unknown kind, before writing anything.
int main(int argc, char** argv) {
    if (argc < 3) return 1;
    const std::string dir = argv[1], kind = argv[2];
    int n = 0;
    if (kind == "formfile" || kind == "formtext") {
        for (const char* form : kForms) {
            ++n;
            if (kind == "formtext") {
                Write(dir, "form" + std::to_string(n) + ".txt", form);
                continue;
            }
            // n counts from 1, so forms 1 and 3 pass true and form 2 false: the seeds cover both
            // settings.
            const auto bytes = vcl::WriteFormBinary(vcl::ParseFormText(form), n % 2 == 1);
            Write(dir, "form" + std::to_string(n) + ".dfm", std::string(bytes.begin(), bytes.end()));
        }
    } else if (kind == "script") {
        Write(dir, "script1.txt", "type Edit1 hello\nclick Box\nclick Go\nscroll Memo1 end\nanswer Yes\n");
        // The first line ends in CR LF, the others in LF alone.
        Write(dir, "script2.txt", "type Memo1 a\r\nclick R1\nbrowse C:\\Apps\nbrowse cancel\nclick Shape1\n");
        // UTF-8 text taken in the code page; a comment and a line that are not UTF-8.
        Write(dir, "script3.txt",
              "\xEF\xBB\xBF" "type Edit1 C:\\M\xC3\xBCller Tool\nselect Combo \xD0\x9F\xE2\x82\xAC\n# \xFC\n"
              "key Edit1 \xC3\xBC{Back}\ntype Edit1 \xFC\n");
    } else if (kind == "html") {
        // The title has extra blanks to test, and one link stands inside a comment; page2 has
        // unquoted values and a drive written C|.
        Write(dir, "page1.htm",
              "<html><head><title> Read  me </title><meta http-equiv=\"Refresh\" content=\"0; URL=next.htm\">"
              "</head><body><a href='setup.exe /quiet'>run</a><!-- <a href=x> --></body></html>");
        Write(dir, "page2.htm", "<META HTTP-EQUIV=refresh CONTENT='5;url=file:///C|/a%20b/c.htm'><a href=http://x>");
    } else if (kind == "rules") {
        Write(dir, "rules1.txt",
              "if (Agree.Checked = True)  THEN  Next.Enabled := True;\n"
              "if (Agree.Checked <> True)  THEN  Next.Enabled := False;\n"
              "if (Edit1.Text <> )  THEN  Label1.Caption := Edit1.Text;\n");
        // Each rule sets up the other: with Agree checked, the first unchecks it, which makes the
        // second's condition true, and that checks it again.
        Write(dir, "rules2.txt",
              "if (Agree.Checked = True)  THEN  Agree.Checked := False;\n"
              "if (Agree.Checked = False)  THEN  Agree.Checked := True;\n");
    } else {
        return 1;
    }
    return 0;
}

/*
 * Tests exporting a local note store into a folder of HTML pages, an index page and a zip of the
 * store. Each check compares the output exactly. write_fixture builds a small store on disk.
 * export_store turns it into pages and returns how many note files it handled.
 * expect_archive_opens gives the zip to unzip, 7z and a Python checker. page and the two head
 * constants rebuild the fixed wrapper that each note page must carry byte for byte. The later
 * tests cover name cleaning, name clashes, archive limits, error messages and export into the
 * downloads folder.
 */
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local/export.h"
#include "local/store.h"
#include "local/zip_writer.h"
#include "local_test_env.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::files_under;
using test::quoted;
// Output of both streams: the tools report problems on either.
std::pair<int, std::string> run_checked(const std::string& command) { return test::run_command(command + " 2>&1"); }
using Json = nlohmann::json;

// Start of each page up to the title: the character set, then a Content-Security-Policy that
// allows no script, objects, form targets or base changes, while images and media may come from
// any source or from data addresses.
const std::string kPageHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; script-src 'none'; object-src 'none'; img-src * data:; media-src * data:; "
    "style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'\"><title>";
// Closes the title, adds the page style and opens the heading. page() repeats the same title text
// after it, so the title appears once in <title> and once in <h1>.
const std::string kPageStyle =
    "</title><style>body{font:16px/1.6 -apple-system,system-ui,sans-serif;max-width:46rem;margin:2rem auto;"
    "padding:0 1rem}img{max-width:100%;height:auto}.meta{color:#777;font-size:.85em}</style></head><body><h1>";

// The title must already be escaped by the caller. An empty meta still gives an empty <p
// class="meta"></p>, which the encrypted and recycled pages below rely on. The body is the note
// content followed by any attachment list.
std::string page(const std::string& title, const std::string& meta, const std::string& body) {
    return kPageHead + title + kPageStyle + title + "</h1><p class=\"meta\">" + meta + "</p>" + body + "</body></html>";
}

// The archive as three tools that nobody here wrote see it.
void expect_archive_opens(const fs::path& archive, const fs::path& store) {
    // Both the exit status and the tool's own summary line are checked, so a tool that exits with
    // zero but prints another summary still fails.
    auto [unzip_status, unzip_out] = run_checked("unzip -t " + quoted(archive));
    EXPECT_EQ(unzip_status, 0) << unzip_out;
    EXPECT_NE(unzip_out.find("No errors detected"), std::string::npos) << unzip_out;
    auto [seven_status, seven_out] = run_checked("7z t " + quoted(archive));
    EXPECT_EQ(seven_status, 0) << seven_out;
    EXPECT_NE(seven_out.find("Everything is Ok"), std::string::npos) << seven_out;
    // QH_SOURCE_DIR must expand to a string literal, since it is joined to the literals around it
    // at compile time. The checker gets the store folder beside the archive, and only its exit
    // status is asserted.
    auto [python_status, python_out] =
        run_checked("python3 " QH_SOURCE_DIR "/tests/local/check_zip.py " + quoted(archive) + " " + quoted(store));
    EXPECT_EQ(python_status, 0) << python_out;
}

// Creates any missing parent folders first, because the fixtures write deep paths such as
// files/n1/f1 into an empty temporary folder.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    test::write_file(path, text);
}

// A small store: a welcome note with an inline photo, a listed photo, a file and a
// missing file; an encrypted note with a file; a note in the recycle bin.
void write_fixture(const fs::path& store) {
    // Two notebooks. The preset one has an empty title, and its notes land in the Notes folder. b1
    // has a title holding &, < and >, which tests both file-name cleaning and HTML escaping.
    put(store / "meta.json",
        R"({"version":1,"notebooks":[{"object_id":"local-default","title":"","preset":true},)"
        R"({"object_id":"b1","title":"Trips & <Plans>"}],"favorites":[],"todos":[],"subs":[]})");
    // The title has outer spaces and quotes. The tags mix strings with a number. The image in the
    // content refers to attachment f1 by the same ref. f2 has no ref, f3 is a plain file, and f4
    // has no file on disk, so the export must skip it.
    put(store / "notes" / "n1.json",
        R"({"object_id":"n1","parent_id":"local-default","title":"  Welcome \"home\"  ","tag":["x&y",3,"z"],)"
        R"("content":"<p>Hi <b>there</b></p><div><img class=\"syno-notestation-image-object\" )"
        R"(src=\"webman/3rdparty/NoteStation/images/transparent.gif\" ref=\"cmVm\"></div>",)"
        R"("attachment":{"f1":{"name":"Beach.jpg","type":"image","ref":"cmVm"},"f2":{"name":"no ref.png","type":"image"},)"
        R"("f3":{"name":"report #1.pdf","type":"binary"},"f4":{"name":"gone.txt"}}})");
    put(store / "files" / "n1" / "f1", "JPEG bytes");
    put(store / "files" / "n1" / "f2", "PNG bytes");
    put(store / "files" / "n1" / "f3", "PDF bytes");
    // An encrypted note. Its content is replaced by a notice and its attachment is not copied out,
    // yet its file still goes into the archive.
    put(store / "notes" / "n2.json",
        R"({"object_id":"n2","parent_id":"b1","title":"Köln 🚆","encrypt":true,"content":"U2FsdGVkX1+x",)"
        R"("tag":[],"attachment":{"f1":{"name":"secret.jpg","ref":"cmVm"}}})");
    put(store / "files" / "n2" / "f1", "secret photo");
    // A blank title in the recycle bin becomes Untitled under Recycle bin, even though its parent
    // is b1.
    put(store / "notes" / "n3.json", R"({"object_id":"n3","parent_id":"b1","title":" ","recycle":true,"content":"<p>old</p>"})");
}

TEST(LocalExportTest, PagesAndIndexOfASmallStoreMatchByteForByte) {
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    const fs::path out = dir.path / "out";
    write_fixture(store);
    // The recycled note counts too, so all three notes are returned.
    ASSERT_EQ(export_store(store, out), 3u);

    // Every file under out, in sorted order. n1's copies go to a "<page name> files" folder beside
    // its page. Quotes and # become underscores. f4, which has no file, is absent.
    EXPECT_EQ(files_under(out), (std::vector<std::string>{
                                    "Notes/Welcome _home_ files/Beach.jpg",
                                    "Notes/Welcome _home_ files/no ref.png",
                                    "Notes/Welcome _home_ files/report _1.pdf",
                                    "Notes/Welcome _home_.html",
                                    "Quillhaven backup.zip",
                                    "Recycle bin/Untitled.html",
                                    "Trips & _Plans_/Köln 🚆.html",
                                    "index.html",
                                }));
    EXPECT_EQ(test::read_file(out / "Notes" / "Welcome _home_ files" / "Beach.jpg"), "JPEG bytes");
    EXPECT_EQ(test::read_file(out / "Notes" / "Welcome _home_ files" / "report _1.pdf"), "PDF bytes");

    // The title is trimmed and escaped. The numeric tag is dropped and the string tags are
    // escaped. The image's placeholder src is removed and a new src with the copied file's
    // relative path is put before ref, which leaves a double space. Beach.jpg is not listed again,
    // because the content already shows it.
    EXPECT_EQ(test::read_file(out / "Notes" / "Welcome _home_.html"),
              page("Welcome &quot;home&quot;", "Tags: x&amp;y, z",
                   "<p>Hi <b>there</b></p><div><img class=\"syno-notestation-image-object\"  "
                   "src=\"Welcome _home_ files/Beach.jpg\" ref=\"cmVm\"></div>"
                   "<h3>Attachments</h3><ul><li><a href=\"Welcome _home_ files/no ref.png\">no ref.png</a></li>"
                   "<li><a href=\"Welcome _home_ files/report _1.pdf\">report _1.pdf</a></li></ul>"));
    // The encrypted note gets only the notice. Its empty tag list leaves the meta line empty.
    EXPECT_EQ(test::read_file(out / "Trips & _Plans_" / "Köln 🚆.html"),
              page("Köln 🚆", "",
                   "<p><i>This note is encrypted. Restore Quillhaven backup.zip in Quillhaven and open it with its "
                   "password.</i></p>"));
    EXPECT_EQ(test::read_file(out / "Recycle bin" / "Untitled.html"), page("Untitled", "", "<p>old</p>"));
    // The index page uses the same policy and a shorter style, then gives the note count. It has
    // one section per folder in byte order (Notes, Recycle bin, Trips…), with the folder name as
    // the heading. Link text is the page file's stem rather than the original title, and & is
    // escaped in both the heading and the href.
    EXPECT_EQ(test::read_file(out / "index.html"),
              "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
              "content=\"default-src 'none'; script-src 'none'; object-src 'none'; img-src * data:; media-src * "
              "data:; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'\">"
              "<title>Quillhaven export</title><style>"
              "body{font:16px/1.6 -apple-system,system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem}"
              "</style></head><body><h1>Quillhaven export</h1><p>3 notes. \u201cQuillhaven backup.zip\u201d is an "
              "exact copy: in Quillhaven, Settings, Restore from a backup brings them back.</p>"
              "<h2>Notes</h2><ul><li><a href=\"Notes/Welcome _home_.html\">Welcome _home_</a></li></ul>"
              "<h2>Recycle bin</h2><ul><li><a href=\"Recycle bin/Untitled.html\">Untitled</a></li></ul>"
              "<h2>Trips &amp; _Plans_</h2><ul><li><a href=\"Trips &amp; _Plans_/Köln 🚆.html\">Köln 🚆</a></li></ul>"
              "</body></html>");

    // The archive is the exact store, the encrypted note's file included.
    expect_archive_opens(out / "Quillhaven backup.zip", store);
}

TEST(LocalExportTest, PagesCarryAPolicyThatRunsNoScript) {
    // A restored backup may hold any HTML; opened from the export in a browser,
    // none of its script may run.
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    const fs::path out = dir.path / "out";
    // A meta with no version and no notebooks is enough. h1 still names the preset parent id.
    put(store / "meta.json", R"({"notebooks":[],"shortcuts":{}})");
    put(store / "notes" / "h1.json",
        R"({"object_id":"h1","parent_id":"local-default","title":"<script>alert(1)</script>",)"
        R"("content":"<script>document.title='ran'</script><img src=x onerror=\"document.title='ran'\">"})");
    // The title and the content both carry script. This test only checks that the policy comes
    // first, not that the script is removed.
    ASSERT_EQ(export_store(store, out), 1u);
    const std::string policy =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
        "object-src 'none'; img-src * data:; media-src * data:; style-src 'unsafe-inline'; font-src data:; "
        "form-action 'none'; base-uri 'none'\">";
    // Every HTML file, index.html included, is checked. find returning 0 proves the policy comes
    // before the title, which is the first text taken from a note.
    for (const std::string& file : files_under(out)) {
        if (!file.ends_with(".html")) continue;
        SCOPED_TRACE(file);
        const std::string html = test::read_file(out / file);
        // Right after the character set, ahead of anything that came from a note.
        EXPECT_EQ(html.find("<!doctype html><html><head><meta charset=\"utf-8\">" + policy + "<title>"), 0u);
    }
}

TEST(LocalExportTest, SafeNames) {
    struct Case {
        std::string text;
        std::string name;
    };
    // Forbidden and control characters each become one underscore. In the tab case, the tab and
    // the three characters after "here" become underscores, and the two-byte character before
    // "end" is kept. Trimming is a single pass: ". . x" loses its leading dot and the space after
    // it, and the second dot stays. "  ..hidden. " loses its leading spaces and dots and its
    // trailing space, but keeps the trailing dot. U+3000 counts as a space, and names left empty
    // become Untitled.
    const std::vector<Case> cases = {
        {"Plan", "Plan"},
        {"a/b?", "a_b_"},
        {"\"#%*/:<>?\\|", "___________"},
        {"tab\there\x7f\xc2\x80\xc2\x9f\xc2\xa0" "end", "tab_here___\xc2\xa0" "end"},
        {"  ..hidden. ", "hidden."},
        {". . x", ". x"},
        {"...", "Untitled"},
        {" \u3000 ", "Untitled"},
        {"", "Untitled"},
        {std::string(150, 'x'), std::string(100, 'x')},
        {std::string(99, 'x') + " y", std::string(99, 'x')},  // cut at 100, then trimmed
        {"Köln 🚆 2024", "Köln 🚆 2024"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.text), c.name) << c.text;

    // 100 characters of three bytes each would pass the 255-byte limit of a file
    // name once " (2)" and ".html" are added: the name stops at a whole character.
    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += "\xe6\x97\xa5";  // 日
    const std::string name = safe_file_name(long_title);
    // The result is at most 200 bytes. A size divisible by three, together with being a prefix of
    // the title, proves no character was cut in half.
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(name.size() % 3, 0u);
    EXPECT_EQ(long_title.rfind(name, 0), 0u);

    std::set<std::string> used;
    std::vector<std::string> got;
    // Clashes are matched exactly, case included, so "plan" is free. Each result is added to used.
    // A taken name gets " (2)", " (3)" and so on. A name that already ends in " (2)" is numbered
    // as a whole, giving "Plan (2) (2)", and the fifth "Plan" finds both "Plan" and "Plan (2)"
    // taken and gets "(3)".
    for (const char* n : {"Plan", "Plan", "plan", "Plan (2)", "Plan"}) got.push_back(unique_name(n, used));
    EXPECT_EQ(got, (std::vector<std::string>{"Plan", "Plan (2)", "plan", "Plan (2) (2)", "Plan (3)"}));

    // Only &, <, > and the double quote are replaced; the apostrophe passes through unchanged.
    EXPECT_EQ(escape_html("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/a&gt;");
}

TEST(LocalExportTest, SectionsAndNoteNamesStayApart) {
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    const fs::path out = dir.path / "out";
    // Two titles that clean to the same name, and a title used twice. Titles equal to the export's
    // own index.html and zip names. A notebook with no title, and a string where a notebook record
    // should be.
    put(store / "meta.json",
        R"({"notebooks":[{"object_id":"b1","title":"A/B"},{"object_id":"b2","title":"A:B"},)"
        R"({"object_id":"w1","title":"Work"},{"object_id":"w2","title":"Work"},{"object_id":"i","title":"index.html"},)"
        R"({"object_id":"z","title":"Quillhaven backup.zip"},{"object_id":"u"},"not a notebook"]})");
    // n5 points at a notebook that does not exist, n10 is an array, and n11 has fields of the
    // wrong types. Each still gets a page, as the return value shows.
    const std::vector<std::pair<std::string, std::string>> notes = {
        {"n1", R"({"title":"Plan","parent_id":"w1"})"},
        {"n2", R"({"title":"Plan","parent_id":"w2"})"},
        {"n3", R"({"title":"a/b?","parent_id":"w2"})"},
        {"n3b", R"({"title":"x","parent_id":"b1"})"},
        {"n4", R"({"title":"x","parent_id":"b2"})"},
        {"n5", R"({"title":"x","parent_id":"gone"})"},
        {"n6", R"({"title":"x","parent_id":"i"})"},
        {"n7", R"({"title":"x","parent_id":"z"})"},
        {"n8", R"({"title":"x","parent_id":"u"})"},
        {"n9", R"({"title":"x","parent_id":"w1","recycle":true})"},
        {"n10", R"([1,2,3])"},
        {"n11", R"({"title":42,"content":7,"tag":"x","attachment":[1]})"},
    };
    for (auto& [id, json] : notes) put_note(store, id, json);
    ASSERT_EQ(export_store(store, out), notes.size());

    // Notebooks with the exact same title Work share one folder, so their two Plan notes are
    // numbered inside it. A/B and A:B differ but clean alike, so the second gets "A_B (2)".
    // Folders named index.html or like the zip get " (2)", because those names are taken at the
    // top. Notes of the missing parent and of the untitled notebook land in Notes, and non-string
    // titles become Untitled.
    EXPECT_EQ(files_under(out), (std::vector<std::string>{
                                    "A_B (2)/x.html",
                                    "A_B/x.html",
                                    "Notes/Untitled (2).html",
                                    "Notes/Untitled.html",
                                    "Notes/x (2).html",
                                    "Notes/x.html",
                                    "Quillhaven backup.zip",
                                    "Quillhaven backup.zip (2)/x.html",
                                    "Recycle bin/x.html",
                                    "Work/Plan (2).html",
                                    "Work/Plan.html",
                                    "Work/a_b_.html",
                                    "index.html",
                                    "index.html (2)/x.html",
                                }));
    const std::string index = test::read_file(out / "index.html");
    EXPECT_NE(index.find("<p>12 notes."), std::string::npos);
    // Sections in byte order of their folders.
    EXPECT_LT(index.find("<h2>A_B</h2>"), index.find("<h2>A_B (2)</h2>"));
    // "Work" comes before "index.html (2)" because capital letters sort before lowercase in byte
    // order.
    EXPECT_LT(index.find("<h2>Work</h2>"), index.find("<h2>index.html (2)</h2>"));
}

TEST(LocalExportTest, AttachmentsThatCannotBeFoundOrNamedSafelyAreLeftOut) {
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    const fs::path out = dir.path / "out";
    // a and b share a name. c has a ref but no name. d has no file on disk. f and g share a name
    // that has an extension. h has a name of 120 y's plus ".jpeg". ".." would point outside the
    // note's folder, and e is not an object even though a file exists for it.
    put(store / "notes" / "n1.json",
        R"({"object_id":"n1","title":"T","content":"<img ref=\"r\"><img ref=\"r\">",)"
        R"("attachment":{"a":{"name":"same.txt"},"b":{"name":"same.txt"},"c":{"ref":"r"},"d":{"name":"x"},)"
        R"("f":{"name":"shot.png"},"g":{"name":"shot.png"},"h":{"name":")" + std::string(120, 'y') + R"(.jpeg"},)"
        R"("..":{"name":"escape"},"e":"not a record"}})");
    put(store / "files" / "n1" / "a", "1");
    put(store / "files" / "n1" / "b", "2");
    put(store / "files" / "n1" / "c", "3");
    put(store / "files" / "n1" / "e", "5");
    for (const char* id : {"f", "g", "h"}) put(store / "files" / "n1" / id, id);
    // n2 claims the id ../n1. Used as a folder, files/../n1/a would reach n1's file a, yet U gets
    // no attachment folder at all.
    put(store / "notes" / "n2.json", R"({"object_id":"../n1","title":"U","attachment":{"a":{"name":"a"}}})");
    ASSERT_EQ(export_store(store, out), 2u);

    // A second file of the same name is numbered before its extension, and a long name keeps its extension.
    EXPECT_EQ(files_under(out / "Notes"), (std::vector<std::string>{"T files/attachment", "T files/attachment (2)",
                                                                    "T files/same (2).txt", "T files/same.txt",
                                                                    "T files/shot (2).png", "T files/shot.png",
                                                                    "T files/" + std::string(95, 'y') + ".jpeg",
                                                                    "T.html", "U.html"}));
    const std::string t = test::read_file(out / "Notes" / "T.html");
    // Each img that had only a ref gains a src just before it. Both point at c's single copy,
    // saved as "attachment" because c has no name.
    EXPECT_NE(t.find("<img src=\"T files/attachment\" ref=\"r\"><img src=\"T files/attachment\" ref=\"r\">"),
              std::string::npos)
        << t;
    // The list keeps the order of the attachments and shows the numbered names. c's copy is not
    // listed, because the content already shows it.
    EXPECT_NE(t.find("<ul><li><a href=\"T files/same.txt\">same.txt</a></li><li><a href=\"T files/same (2).txt\">"
                     "same (2).txt</a></li><li><a href=\"T files/attachment (2)\">attachment (2)</a></li>"),
              std::string::npos)
        << t;
    // b's bytes went to the numbered name, so the first of two equal names keeps the plain one.
    EXPECT_EQ(test::read_file(out / "Notes" / "T files" / "same (2).txt"), "2");
}

TEST(LocalExportTest, ArchiveCarriesEveryStoreFileButTemporaryOnes) {
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    const fs::path out = dir.path / "out";
    write_fixture(store);
    // A set-aside meta and a damaged note belong to the store and must be archived. The dot-named
    // temporary note and the hidden folder must not be.
    put(store / "meta.json.broken-1700000000", "{ damaged");
    put(store / "notes" / "damaged.json", "{");
    put(store / "notes" / ".n1.json.0011223344556677.tmp", "{}");
    put(store / ".hidden" / "x", "x");
    put(store / "files" / "n1" / "résumé ✓.txt", "unicode name");
    put(store / "files" / "n9" / "empty", "");
    ASSERT_EQ(export_store(store, out), 3u);

    expect_archive_opens(out / "Quillhaven backup.zip", store);
    // Exactly these entries in sorted order: no dot-named entries and no folder entries. The
    // non-ASCII name is stored as written, and the empty file is kept.
    auto [status, listing] = run_checked("python3 -c 'import sys, zipfile; print(*zipfile.ZipFile(sys.argv[1]).namelist(), "
                                 "sep=\"\\n\")' " + quoted(out / "Quillhaven backup.zip"));
    EXPECT_EQ(listing,
              "files/n1/f1\nfiles/n1/f2\nfiles/n1/f3\nfiles/n1/résumé ✓.txt\nfiles/n2/f1\nfiles/n9/empty\nmeta.json\n"
              "meta.json.broken-1700000000\nnotes/damaged.json\nnotes/n1.json\nnotes/n2.json\nnotes/n3.json\n");
    // The export only reads the damaged note; it neither rewrites it nor sets it aside.
    EXPECT_EQ(test::read_file(store / "notes" / "damaged.json"), "{");
}

TEST(LocalExportTest, ArchiveLimitsGiveTheSizeMessage) {
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    put(store / "a", std::string(100, 'a'));
    put(store / "b", std::string(100, 'b'));
    put(store / "c", std::string(10, 'c'));
    const fs::path archive = dir.path / "backup.zip";
    const std::string message =
        "The backup is over 4 GB, too large for one file. Export the notes in smaller groups.";

    // The first number is the highest offset or size allowed and the second is the entry count. A
    // local header is 30 bytes plus the one-byte name. So a takes 0–130, b takes 131–261, c starts
    // at 262 and ends before 303, and the central directory starts at 303. Each call hits one
    // limit: a's 100 bytes exceed 99, c's header at 262 exceeds 261, the directory at 303 exceeds
    // 302, and three entries exceed two. With {303, 3} nothing is exceeded. The same message comes
    // whichever limit is hit.
    EXPECT_EQ(error_of([&] { write_store_archive(store, archive, {99, 100}); }), message);   // one file too big
    EXPECT_EQ(error_of([&] { write_store_archive(store, archive, {261, 100}); }), message);  // third header too far
    EXPECT_EQ(error_of([&] { write_store_archive(store, archive, {302, 100}); }), message);  // directory too far
    EXPECT_EQ(error_of([&] { write_store_archive(store, archive, {1000, 2}); }), message);   // too many entries
    EXPECT_EQ(error_of([&] { write_store_archive(store, archive, {303, 3}); }), "(no error)");  // just fits
    expect_archive_opens(archive, store);
}

TEST(LocalExportTest, FailuresNameWhatCouldNotBeWritten) {
    test::TempDir dir;
    const fs::path store = dir.path / "store";
    write_fixture(store);

    test::write_file(dir.path / "file", "x");
    // A regular file in the output path fails the export, with the system's message after a fixed
    // prefix.
    EXPECT_EQ(error_of([&] { export_store(store, dir.path / "file" / "out"); }), "Could not export: Not a directory");

    fs::create_directories(dir.path / "out2" / "Quillhaven backup.zip" / "inside");
    // A folder where the zip should go gets the backup's own prefix.
    EXPECT_EQ(error_of([&] { export_store(store, dir.path / "out2"); }), "Could not write the backup: Is a directory");

    fs::create_directories(dir.path / "out3" / "Notes" / "Welcome _home_.html" / "inside");
    // A folder in place of a note's page gets the general export prefix.
    EXPECT_EQ(error_of([&] { export_store(store, dir.path / "out3"); }), "Could not export: Is a directory");

    fs::remove(store / "meta.json");
    fs::create_directories(store / "meta.json");
    // A meta that cannot be read stops the export before the output folder is created.
    EXPECT_EQ(error_of([&] { export_store(store, dir.path / "out4"); }), "Could not read meta.json: Is a directory");
    EXPECT_FALSE(fs::exists(dir.path / "out4"));
}

TEST(LocalExportTest, ExportFoldersInDownloads) {
    test::LocalHome home;
    // An empty home is refused, and no export folder is created for it.
    EXPECT_EQ(error_of([&] { export_local("2025-01-02"); }), "There are no notes to export yet");
    EXPECT_FALSE(fs::exists(home.downloads() / "Quillhaven export 2025-01-02"));

    write_fixture(home.store());
    EXPECT_EQ(export_local("2025-01-02"), home.downloads() / "Quillhaven export 2025-01-02");
    // Repeat exports take the next free numbered name. A plain file with the "(3)" name counts as
    // taken too, so the next export gets "(4)".
    EXPECT_EQ(export_local("2025-01-02"), home.downloads() / "Quillhaven export 2025-01-02 (2)");
    test::write_file(home.downloads() / "Quillhaven export 2025-01-02 (3)", "a file takes the name too");
    EXPECT_EQ(export_local("2025-01-02"), home.downloads() / "Quillhaven export 2025-01-02 (4)");
    // The label keeps only ASCII letters, digits and '-'. Dots, slashes, spaces, angle brackets
    // and é are dropped, which leaves 21 characters. The result is cut to 20, so the final 9 falls
    // off.
    EXPECT_EQ(export_local("../2025/01/02 <b>é-x0123456789"), home.downloads() / "Quillhaven export 20250102b-x012345678");
    EXPECT_TRUE(fs::is_regular_file(home.downloads() / "Quillhaven export 2025-01-02 (2)" / "index.html"));

    // An empty store after a damaged meta.json: nothing is left behind, the meta is set aside.
    test::LocalHome empty;
    put(empty.store() / "meta.json", "{");
    EXPECT_EQ(error_of([&] { export_local("x"); }), "There are no notes to export yet");
    EXPECT_FALSE(fs::exists(empty.downloads() / "Quillhaven export x"));
    // The one remaining file is the set-aside meta; nothing else is created.
    EXPECT_EQ(files_under(empty.store()).size(), 1u);
}

TEST(LocalExportTest, AStoreOfTwoThousandNotesWithAttachments) {
    test::LocalHome home;
    const fs::path store = home.store();
    std::string meta = R"({"version":1,"notebooks":[{"object_id":"local-default","title":""})";
    // Twenty notebooks whose titles hold a non-ASCII mark, so folder names need UTF-8 handling.
    for (int b = 0; b < 20; ++b) meta += ",{\"object_id\":\"b" + std::to_string(b) + "\",\"title\":\"Book " + std::to_string(b) + " ✓\"}";
    put(store / "meta.json", meta + "]}");
    for (int i = 0; i < 2000; ++i) {
        const std::string id = "n" + std::to_string(i);
        // Notebooks repeat every 20 notes and titles every 50, so i = 7, 107, 207 and so on share
        // both. Book 7 ✓ therefore holds twenty notes titled "Note 7 – …", numbered from "(2)" on.
        // Each note's f1 is shown inline and its f2 is listed.
        Json note = {{"object_id", id},
                     {"parent_id", "b" + std::to_string(i % 20)},
                     {"title", "Note " + std::to_string(i % 50) + " – Ünïcödé"},
                     {"content", "<p>Body " + std::to_string(i) + "</p><img ref=\"r" + std::to_string(i) + "\">"},
                     {"tag", {"t" + std::to_string(i % 7)}},
                     {"attachment",
                      {{"f1", {{"name", "photo.jpg"}, {"ref", "r" + std::to_string(i)}}}, {"f2", {{"name", "doc.pdf"}}}}}};
        put(store / "notes" / (id + ".json"), note.dump());
        // f1 grows by one byte per note, so no two copies have the same size.
        put(store / "files" / id / "f1", std::string(300 + i, 'p'));
        put(store / "files" / id / "f2", "pdf " + id);
    }
    const fs::path out = export_local("big");
    expect_archive_opens(out / "Quillhaven backup.zip", store);

    // Pages are every .html file except index.html. Copies are every entry in a " files" folder,
    // two per note.
    std::size_t pages = 0, copies = 0;
    for (auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.path().extension() == ".html" && entry.path().filename() != "index.html") ++pages;
        if (entry.path().parent_path().filename().string().ends_with(" files")) ++copies;
    }
    EXPECT_EQ(pages, 2000u);
    EXPECT_EQ(copies, 4000u);
    const std::string index = test::read_file(out / "index.html");
    EXPECT_NE(index.find("<p>2000 notes."), std::string::npos);
    std::size_t items = 0;
    // The attachment lists are inside the pages, not in index.html, so each <li> in the index
    // stands for exactly one note.
    for (std::size_t at = 0; (at = index.find("<li>", at)) != std::string::npos; ++at) ++items;
    EXPECT_EQ(items, 2000u);
    EXPECT_TRUE(fs::exists(out / "Book 7 ✓" / "Note 7 – Ünïcödé (2).html"));
}

TEST(LocalExportTest, ExportThroughTheBridge) {
    test::LocalHome home;
    write_fixture(home.store());
    auto answers = test::run_bridge(R"({"id":1,"cmd":"local_export","args":{"label":"2025-06-30"}})" "\n", "",
                                    home.bridge_env());
    ASSERT_EQ(answers.size(), 1u);
    // The command's ok answer is the path of the export folder, as a string.
    EXPECT_EQ(answers[0]["ok"], (home.downloads() / "Quillhaven export 2025-06-30").string()) << answers[0];
}

}  // namespace
}  // namespace qh

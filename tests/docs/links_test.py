"""Every relative link and anchor of README.md and docs/*.md leads somewhere, and the README's
list of documentation names every page of docs/."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

LINK = re.compile(r"!?\[([^\]]*)\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose(path):
    """The lines of a page outside fenced and indented code blocks."""
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced and not line.startswith(("    ", "\t")):
            yield line


def slug(heading):
    """The anchor a heading gets: its text in lower case, without punctuation, blanks as "-"."""
    text = LINK.sub(r"\1", heading).replace("`", "").replace("*", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen, found = {}, set()
    for line in prose(path):
        m = re.match(r"#{1,6} (.*)", line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
    return found


def links(path):
    for line in prose(path):
        for m in LINK.finditer(CODE_SPAN.sub("", line)):
            yield m.group(2)


def broken(path):
    for target in links(path):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        dest = (path.parent / file).resolve() if file else path
        if not dest.exists():
            yield f"{path.name}: {target} (no such file)"
        elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
            yield f"{path.name}: {target} (no such heading)"


def test_every_relative_link_and_anchor_resolves():
    assert [fault for page in PAGES for fault in broken(page)] == []


def test_the_readme_lists_every_page_of_docs():
    listed = {(ROOT / t.partition("#")[0]).resolve() for t in links(ROOT / "README.md")}
    assert [p.name for p in PAGES[1:] if p.resolve() not in listed] == []


def test_anchors_follow_the_headings():
    assert slug('Label settings (`"#Label"`)') == "label-settings-label"
    assert slug("Sign-in and tokens") == "sign-in-and-tokens"
    assert slug("[Backup](backup.md), restore") == "backup-restore"

"""Demo: a sample archive appended to the 64-bit module, and what the
module's archive locator finds in it, run under wine64."""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "wine"))
import wineenv  # noqa: E402

ROOT = wineenv.ROOT


def sample_archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "Pellix self-extracting archive demo.\r\n" * 20)
        z.writestr("bin/", "")
        z.writestr("bin/tool.cfg", "answer=42\r\n")
        z.writestr("data/numbers.txt", "".join("%d\r\n" % i for i in range(5000)))
        z.comment = b"Title=Pellix demo\r\nText=A demo archive\r\n"
    return buf.getvalue()


def main():
    out_dir = os.path.join(ROOT, "build", "demo")
    os.makedirs(out_dir, exist_ok=True)
    module = open(os.path.join(ROOT, "dist", "zipsfx64.exe"), "rb").read()
    archive = sample_archive()
    setup = os.path.join(out_dir, "setup.exe")
    with open(setup, "wb") as f:
        f.write(module + archive)
    print("made %s: module %d bytes + archive %d bytes" % (setup, len(module), len(archive)))
    print("the archive's offsets count from its own start, so the prefix should be the module's size")
    env = wineenv.WineEnv(name="demo")
    try:
        code, out, err = env.run([os.path.join(ROOT, "build", "win64", "zipprobe.exe"), wineenv.win_path(setup)])
        print(out.rstrip())
        if code != 0:
            print(err[-2000:])
            return code
    finally:
        env.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

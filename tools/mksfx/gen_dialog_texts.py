"""Writes the dialog texts of the module's resource script as a C++ table.

Every dialog template's caption and every non-empty control text, exactly as
the template gives it ("&" included), with the template's name: the context
under which the module's dialogs look their texts up in a message block. The
script names a template by its id; the name comes from resource.h beside it.

    python3 gen_dialog_texts.py res/zipsfx.rc OUT.inc
"""
import os
import re
import sys

DIALOG = re.compile(r'^(\w+)\s+DIALOG(?:EX)?\b')
DIALOG_ID = re.compile(r'^#define\s+(\w+)\s+DIALOG_NAME\((\w+)\)')
CAPTION = re.compile(r'^\s*CAPTION\s+"((?:[^"]|"")*)"')
CONTROL = re.compile(r'^\s*(?:CONTROL|[A-Z]+TEXT|[A-Z]*PUSHBUTTON|GROUPBOX|[A-Z]*CHECKBOX|[A-Z]*RADIOBUTTON)\s+'
                     r'"((?:[^"]|"")*)"')


def c_string(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append('\\' + ch)
        elif ' ' <= ch <= '~':
            out.append(ch)
        else:
            out.append('\\x%02x' % ord(ch))
    return '"' + ''.join(out) + '"'


def dialog_names(header):
    """The template names of the dialog ids: {id: name}."""
    names = {}
    with open(header, encoding='latin-1') as f:
        for line in f:
            m = DIALOG_ID.match(line)
            if m:
                names[m.group(1)] = m.group(2)
    return names


def main(source, target):
    names = dialog_names(os.path.join(os.path.dirname(source), 'resource.h'))
    entries = []
    template = None
    with open(source, encoding='latin-1') as f:
        for line in f:
            m = DIALOG.match(line)
            if m:
                template = names.get(m.group(1), m.group(1))
                continue
            if template is None:
                continue
            if line.strip() == 'END':
                template = None
                continue
            m = CAPTION.match(line) or CONTROL.match(line)
            if m:
                text = m.group(1).replace('""', '"')
                if text:
                    entries.append((template, text))
    if not entries:
        sys.exit('gen_dialog_texts: no dialog texts in %s' % source)
    with open(target, 'w') as f:
        f.write('// Generated from %s by gen_dialog_texts.py: {template, text}.\n' % source.split('/')[-1])
        for template, text in entries:
            f.write('{%s, %s},\n' % (c_string(template), c_string(text)))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])

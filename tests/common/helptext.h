// The start dialog's default descriptive text as the module assembles it:
// messages 150 to 155 of the string table, each behind one space.
#pragma once

const char kHelpText[] =
    " <ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"
    " <li>Use <b>Browse</b> button to select the destination"
    " folder from the folders tree. It can be also entered"
    " manually.</lI><br><br>"
    " <lI>If the destination folder does not exist, it will be"
    " created automatically before extraction.</lI></ul>";

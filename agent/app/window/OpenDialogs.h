// Ends every dialog of the program that runs its own modal loop, so that a
// stop (a signal, another program's "exit") is not held up by a question
// nobody answers: the program's own modal dialogs end as cancelled, and the
// desktop's native boxes (message boxes, the folder chooser), whose loop is
// GTK's and not the program's, are answered as if closed by the window
// manager (which their callers read as Cancel).
#pragma once

// The number of dialogs ended.
int EndOpenDialogs();

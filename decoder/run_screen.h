#pragma once
// QEB's run screen: the names' row, the program's rows 9 to 15 (its tape
// name, status, expected size and bytes written), the program or take
// number beside the count, and the rows the run screen leaves empty: the
// doubts on row 16, a recording's level or the doubts' log on row 22,
// the recording's name on row 25.

#include <cstddef>
#include <string>

// The whole screen as the run starts: with -a the program's number, with
// several takes the take's, with a recording its name.
void DrawRunScreen(bool all, std::size_t takes, bool record);
// The names' row anew, once the output is another file.
void ShowOutputRow();
// The program's rows drawn afresh for the next program, or the next take.
void ShowProgramRows();
// With -a, from column 40 of row 15.
void ShowProgramNumber(int program);
// With several takes, in the same place.
void ShowTakeNumber(std::size_t take, std::size_t takes);
// The recording's level on row 22 while a leader is awaited, when it changed.
void ShowLevel();
// Row 22 is another's now: a recording's next leader shows its level again.
void ForgetLevel();
// Blanks rows first to last, however long the texts they held; the cursor
// at the first one's start.
void ClearRows(int first, int last);

// The program's start routine.
#include "app/ui/entry.h"

int main(int argc, char** argv) { return kelvoro::ui::entry::main_entry(argc, argv); }

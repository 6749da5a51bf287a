// The program's start-up stages, from the entry to the hand-off to the session.
#pragma once

int host_main(int argc, char** argv);

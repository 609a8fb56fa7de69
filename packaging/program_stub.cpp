// The installed program's executable. It defines nothing of its own: the
// linker takes main() from the program library. The launcher copies this
// small file into each user's program directory, where the running program
// then finds its settings, records and workbook, while all of the code stays
// in the library that package updates replace.

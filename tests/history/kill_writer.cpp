// Writes reviews into the history in a directory until killed or done:
//   history_kill_writer DIR TAG COUNT
// Prints "A TAG-n" once review n is reported written and "S TAG-n" once its
// self-grade replaced it (every fourth), each line flushed at once; whatever
// it printed must be in the file however the process ends.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fileio/fileio.h"
#include "history/history_store.h"

int main(int argc, char** argv) {
    using namespace rz;
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_kill_writer DIR TAG COUNT\n");
        return 2;
    }
    const std::string tag = argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    try {
        history::HistoryStore store(history::history_path(fileio::path_from_text(argv[1])));
        if (store.set_aside()) {
            std::printf("SET-ASIDE %s\n", fileio::path_text(*store.set_aside()).c_str());
            std::fflush(stdout);
        }
        const history::Deck deck{"単語帳.xlsx", "基礎"};
        for (long n = 0; n < count; ++n) {
            history::Review r;
            r.at_ms = 1'767'225'600'000 + n;
            r.deck = deck;
            r.question_no = tag + "-" + std::to_string(n);
            r.is_ok = n % 3 != 0;
            r.grade = r.is_ok ? memory::Grade::good : memory::Grade::again;
            r.mode = "random";
            memory::CardMemory after;
            after.state = {1.0 + static_cast<double>(n), 5.0};
            after.last_review_ms = r.at_ms;
            after.reviews = 1;
            const std::int64_t id = store.add_review(r, after);
            std::printf("A %s\n", r.question_no.c_str());
            std::fflush(stdout);
            if (n % 4 == 0) {
                r.self_graded = true;
                r.is_ok = !r.is_ok;
                store.replace_review(id, r, after);
                std::printf("S %s\n", r.question_no.c_str());
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

#include "config/setup.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "control/console.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace {

// An answer holds at most 79 characters; read_line drops the rest of a
// longer line, so it never becomes the next answer.
constexpr std::size_t answer_capacity = 80;

struct question {
  std::string_view text;
  std::string_view example;
};

// In the order of the file's lines: editor, spell checker, PGP, keyring.
constexpr question questions[] = {
    {"\n\n\nPlease Enter the Path to your Text Editor:\n",
     "(EX:C:\\BLUEWAVE\\TED.COM or C:\\BLUEWAVE\\TED):\n\n"},
    {"\n\n\nPlease Enter the Path to your Spellchecker or NOS:\n",
     "(EX:C\\SPELL\\SS.EXE or C:\\SPELL\\SS):\n\n"},
    {"\n\n\nPlease Enter the Path to PGP:\n", "(EX:C\\PGP\\PGP.EXE or C:\\PGP\\PGP):\n\n"},
    {"\n\n\nPlease Enter the Path to PUBRING.PGP:\n", "(EX:C:\\PGP\\PUBRING.PGP):\n\n"},
};

enum colour { red = 1, green = 2, yellow = 3, white = 7 };

struct label {
  int row;
  int col;
  colour fg;
  std::string_view text;
};

// The panel's texts, by row and then by column.
constexpr label labels[] = {
    {2, 33, red, "SEAL KIT SETUP"},
    {3, 34, red, "Version 1.2"},
    {6, 5, white, "You will be asked to enter the following information."},
    {7, 5, yellow, "Path to the text editor you use with Bluewave."},
    {8, 5, white, "If you use TED.COM  as your text editor and it resides in your Bluewave"},
    {9, 5, white, "Directory off of your root directory on Drive C,"},
    {10, 5, white, "you would enter"},
    {10, 22, green, "C:\\BLUEWAVE\\TED.COM"},
    {10, 42, white, "or"},
    {10, 45, green, "C:\\BLUEWAVE\\TED."},
    {12, 5, white, "You will also be asked for:"},
    {13, 5, yellow, "Path to your SpellChecker"},
    {13, 30, white, ", if you don't use a spellchecker enter "},
    {13, 70, green, "NOS"},
    {14, 5, yellow, "Path to PGP"},
    {15, 5, yellow, "Path to PUBRING.PGP"},
    {15, 25, white, "usually in your PGP directory"},
    {20, 5, white, "If you don't know any or part of this information, Press "},
    {20, 62, red, "E"},
    {20, 64, white, "to exit now."},
    {21, 20, white, "PRESS ["},
    {21, 27, red, "E"},
    {21, 28, white, "] to exit "},
    {21, 38, red, "any key "},
    {21, 46, white, "to continue"},
};

// Builds the panel as one text. Bold and the blue background are set once
// and never reset, so only the foreground changes between runs.
class painter {
 public:
  painter() : out_("\033[H\033[0;1;33;44m") {}

  void row(int n) { out_ += "\033[" + std::to_string(n) + "H"; }

  void run(colour fg, std::string_view text) {
    if (fg != fg_) {
      out_ += "\033[3" + std::to_string(static_cast<int>(fg)) + "m";
      fg_ = fg;
    }
    out_ += text;
  }

  // Blank cells take whatever foreground is set: it does not show.
  void blanks(int count) {
    if (count > 0) out_.append(static_cast<std::size_t>(count), ' ');
  }

  std::string& text() { return out_; }

 private:
  std::string out_;
  colour fg_ = yellow;
};

constexpr char dbl_tl = '\xC9', dbl_tr = '\xBB', dbl_bl = '\xC8', dbl_br = '\xBC';
constexpr char dbl_h = '\xCD', dbl_v = '\xBA';

constexpr int first_row = 1, last_row = 22, width = 80;

void frame_edge(painter& p, char left, char right) {
  p.run(yellow, std::string(1, left) + std::string(width - 2, dbl_h) + std::string(1, right));
}

// The reason and the file on one line, on the screen as it stands; the
// program then ends without having touched the old file.
[[noreturn]] void give_up(const std::string& line) {
  flush_output();
  write_all(2, "sealkit: " + line + "\n");
  end_program(1);
}

[[noreturn]] void cannot_write(const std::string& config_path, int error) {
  give_up("cannot write the configuration file " + config_path + ": " + std::strerror(error));
}

// Finds out before the first question whether the file can be written: a
// folder in its place, an old file the user may not write, or a folder in
// which no new file can be made. Returns 0 or the errno of the failure.
// The test file is removed again at once, so an answer-time interruption
// (Ctrl-C, a hang-up) leaves nothing behind.
int check_writable(const std::string& config_path) {
  {
    unique_fd old = open_for_append(config_path, false);
    if (!old && errno != ENOENT) return errno;
  }
  std::string temp;
  unique_fd probe = create_temp_beside(config_path, temp);
  if (!probe) return errno;
  probe.close();
  remove_file(temp);
  return 0;
}

// Writes the new file beside the old one and renames it into place, so the
// old file stays whole until the new one is complete. Returns 0 or the errno
// of the failure; nothing is left behind on failure.
int write_config(const std::string& config_path, std::string_view content) {
  std::string temp;
  unique_fd fd = create_temp_beside(config_path, temp);
  if (!fd) return errno;
  if (!write_fully(fd.get(), content) || !fd.close() || !replace_file(temp, config_path)) {
    int error = errno;
    fd = unique_fd();
    remove_file(temp);
    return error;
  }
  return 0;
}

}  // namespace

void run_setup(const std::string& config_path) {
  clear_screen();
  draw_setup_panel();
  int key = read_key();
  if (key == 'E' || key == 'e') end_program(0);

  clear_screen();
  if (int error = check_writable(config_path)) cannot_write(config_path, error);

  std::string content;
  bool first = true;
  for (const question& q : questions) {
    // The first question stands on the screen cleared above.
    if (!first) clear_screen();
    first = false;
    put(q.text);
    put(q.example);
    std::string answer;
    if (!read_line(answer, answer_capacity)) {
      clear_screen();
      give_up("setup was not completed; " + config_path + " was not changed");
    }
    content += answer;
    content += '\n';
  }

  clear_screen();
  if (int error = write_config(config_path, content)) cannot_write(config_path, error);
  end_program(0);
}

void draw_setup_panel() {
  painter p;
  frame_edge(p, dbl_tl, dbl_tr);

  const label* next = std::begin(labels);
  for (int row = first_row + 1; row < last_row; ++row) {
    p.row(row);
    p.run(yellow, std::string_view(&dbl_v, 1));
    int col = 2;
    for (; next != std::end(labels) && next->row == row; ++next) {
      p.blanks(next->col - col);
      p.run(next->fg, next->text);
      col = next->col + static_cast<int>(next->text.size());
    }
    p.blanks(width - col);
    p.run(yellow, std::string_view(&dbl_v, 1));
  }

  p.row(last_row);
  frame_edge(p, dbl_bl, dbl_br);

  p.text() += "\033[0m\033[24H";
  put(p.text());
}

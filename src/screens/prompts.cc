#include "screens/prompts.h"

#include "console/console.h"

std::string ask_recipients() {
  put("Enter the USER ID for the Recipients' or Recipient\n");
  put("USER ID:");
  std::string user_id;
  read_line(user_id, user_id_capacity);
  return user_id;
}

std::string ask_export_user_id() {
  put("Enter USER ID.  One word Only.  (If you need to enter more than\n");
  put("one word press Enter.  Then enter USER ID at the PGP prompt. \n");
  put("When PGP prompts you for a file name Enter   TMPRING.)\n\n");
  put("USER ID:>");
  std::string user_id;
  read_line(user_id, user_id_capacity);
  return user_id;
}

bool ask_post_confirm() {
  put("Post Public Key?\n");
  put("[A] to Abort any other key to Post Public Key");
  const int key = read_key();
  return key != 'A' && key != 'a';
}

std::string ask_list_user_id() {
  put("\033[20H" + std::string(80, ' '));
  put("\nEnter USER ID.  One word Only.  (If you need to enter more than\n");
  put("one word press Enter.  Then enter USER ID at the PGP prompt.)\n");
  put("USER ID:>");
  std::string user_id;
  read_line(user_id, user_id_capacity);
  return user_id;
}

void show_page_prompt() {
  put("\033[20H\033[0;1;5;33mC\033[0;1montinue Listing\033[32m\xF0\033[5;33mD\033[0;1misable a key "
      "\033[36mor \033[37mRevoke your own key\033[32m\xF0\033[5;33mR\033[0;1memove a key\033[32m"
      "\xF0\033[5;33mQ\033[0;1muit to Main");
  flush_output();
}

void show_end_prompt() {
  put("\033[20H\033[8C\033[0;1;5;33mD\033[0;1misable a key \033[36mor \033[37mRevoke your own "
      "key\033[32m\xF0\033[5;33mR\033[0;1memove a key\033[32m\xF0\033[5;33mQ\033[0;1muit to Main");
  flush_output();
}

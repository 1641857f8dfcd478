/*
 * Builds a two-button question, yes with result 1 and no with 0, and takes every answer other than
 * 1 as no.
 */
#include "desktop/prompter.h"

namespace zemlo::desktop {

bool AskYesNo(Prompter& prompter, const std::string& title, const std::string& text, BoxIcon icon,
              bool enter_means_yes, const char* yes, const char* no) {
  Question q;
  q.title = title;
  q.text = text;
  q.icon = icon;
  q.buttons = {{yes, 1}, {no, 0}};
  q.default_index = enter_means_yes ? 0 : 1;
  q.escape_index = 1;
  return prompter.Ask(q) == 1;
}

}  // namespace zemlo::desktop

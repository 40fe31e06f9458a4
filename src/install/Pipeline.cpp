#include "install/Bulwix3.h"

// The install pipeline (timer Beginer).
void TBulwixInstall::BeginerTimer() {
  Beginer.Enabled = false;
  Close();
}

// Start-up hook: Start/Pause held at power-on warns (orange blink for 3 s), then shows
// update mode (steady red) until the host link is up.
#pragma once

void startup_dfu_hook_on_system_start(void);

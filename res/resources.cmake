# The program's resources: each file of res/ and the name under which the
# program finds it, "<type>/<id>" (types: pointer, bitmap, menu, dialog, string).
# The string table is one resource, string/0, that holds every string id.
set(POLLNAP_RESOURCES
  README.md           readme
  pollnap.ico         pointer/1
  wait.bmp            bitmap/10
  poll.bmp            bitmap/11
  mail.bmp            bitmap/12
  fail.bmp            bitmap/13
  popup.menu          menu/20
  setup.dialog        dialog/30
  more.dialog         dialog/40
  about.dialog        dialog/60
  folders.dialog      dialog/70
  strings.table       string/0
)

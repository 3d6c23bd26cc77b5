# The program's resources: each file of res/ and the name under which the
# program finds it, "<type>/<id>" (types: pointer, bitmap, menu, dialog, string).
set(POLLNAP_RESOURCES
  README.md           readme
)

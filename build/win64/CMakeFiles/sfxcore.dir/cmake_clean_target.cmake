file(REMOVE_RECURSE
  "libsfxcore.a"
)

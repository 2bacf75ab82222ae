.onLoad <- function(libname, pkgname) {
  register_autoplot_methods()
  invisible()
}

# Covers the layout of R/ as a whole: a file's layer is the prefix of its
# name, and a function may use functions of its own layer and of the layers
# below it (base, input, model, run, result, sim, study, then low and data);
# and no name is defined twice.

test_that("no function of R/ uses a function of a higher layer", {
  dir <- source_dir()
  skip_if(is.null(dir), "the package sources are not at hand")
  files <- list.files(dir, pattern = "[.]R$")
  expect_true(all(file_layer(files) %in% layer_order),
              info = paste(files[!file_layer(files) %in% layer_order], collapse = ", "))
  up <- upward_calls(dir)
  expect_identical(
    sprintf("%s (%s) uses %s (%s)", up$caller, up$file, up$callee, up$callee_file),
    character())
})

test_that("no function of R/ is defined twice", {
  dir <- source_dir()
  skip_if(is.null(dir), "the package sources are not at hand")
  # A second definition of a name silently replaces the first one for
  # every caller: the files are read one after another.
  defs <- function_definitions(list.files(dir, pattern = "[.]R$", full.names = TRUE))
  twice <- defs[defs$name %in% defs$name[duplicated(defs$name)], ]
  expect_identical(sprintf("%s (%s)", twice$name, twice$file), character())
})

test_that("the layer test sees calls and functions passed by name", {
  dir <- tempfile("layers")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(c("low_one <- function() high_one()",
               "low_two <- function(x) lapply(x, high_two)",
               "low_three <- function(x) x$high_one"),
             file.path(dir, "base-a.R"))
  writeLines(c("high_one <- function() 1", "high_two <- function(x) x",
               "high_three <- function() low_one()"),
             file.path(dir, "study-b.R"))
  up <- upward_calls(dir)
  expect_setequal(paste(up$caller, up$callee), c("low_one high_one", "low_two high_two"))
})

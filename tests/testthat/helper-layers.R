# Reading R/'s call graph for the layer test. A file's layer is the prefix of
# its name (`input-plan.R` is in layer "input"); a function may call functions
# of its own layer and of the layers below it.

layer_order <- c("base", "input", "model", "run", "result", "sim", "study",
                 "low", "data", "mervak")

# The source directory when the tests run from a checkout; NULL when they run
# against an installed package only (as under R CMD check).
source_dir <- function() {
  dir <- testthat::test_path("..", "..", "R")
  if (dir.exists(dir) && file.exists(file.path(dir, "..", "DESCRIPTION"))) dir else NULL
}

file_layer <- function(file) sub("[-.].*$", "", basename(file))

# Top-level functions of the files: name, file and first line.
function_definitions <- function(files) {
  do.call(rbind, lapply(files, function(f) {
    exprs <- parse(f, keep.source = TRUE)
    where <- attr(exprs, "srcref")
    rows <- lapply(seq_along(exprs), function(i) {
      e <- exprs[[i]]
      if (!(is.call(e) && as.character(e[[1]]) %in% c("<-", "=") &&
            is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function")))) return(NULL)
      data.frame(name = as.character(e[[2]]), file = basename(f),
                 first = where[[i]][1], last = where[[i]][3])
    })
    do.call(rbind, rows)
  }))
}

# Every use of a package function by another: a call, or a function passed by
# name (to lapply() and the like). The caller is the top-level function whose
# lines hold the use.
function_uses <- function(files, defs) {
  do.call(rbind, lapply(files, function(f) {
    data <- utils::getParseData(parse(f, keep.source = TRUE))
    data <- data[data$terminal, ]
    before <- c(NA, utils::head(data$token, -1))
    after <- c(data$token[-1], NA)
    used <- data[(data$token == "SYMBOL_FUNCTION_CALL" |
                    (data$token == "SYMBOL" & !(before %in% c("'$'", "'@'")) &
                       !(after %in% c("LEFT_ASSIGN", "EQ_ASSIGN", "EQ_SUB")))) &
                   data$text %in% defs$name, ]
    own <- defs[defs$file == basename(f), ]
    caller <- vapply(used$line1, function(line) {
      hit <- own$name[own$first <= line & own$last >= line]
      if (length(hit)) hit[1] else NA_character_
    }, "")
    data.frame(caller = caller, callee = used$text,
               file = rep(basename(f), length(caller)), line = used$line1)[!is.na(caller) & caller != used$text, ]
  }))
}

# The uses whose callee lives in a higher layer than its caller.
upward_calls <- function(dir) {
  files <- list.files(dir, pattern = "[.]R$", full.names = TRUE)
  defs <- function_definitions(files)
  uses <- function_uses(files, defs)
  uses$callee_file <- defs$file[match(uses$callee, defs$name)]
  rank <- function(file) match(file_layer(file), layer_order)
  uses[rank(uses$callee_file) > rank(uses$file), , drop = FALSE]
}

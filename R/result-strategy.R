# Methods of a strategy (mervak_strategy) and of a model (mervak_model):
# their values as a table, a summary, and heat maps of their matrices.

#' A strategy or a model as tables, summaries and heat maps
#'
#' `as.data.frame()` gives the values of a strategy (or of every strategy
#' of a model) as a long table, one row per value; `summary()` gives, for
#' each state and outcome, the value of a step in the state (its range when
#' it differs by group, step or time in state), the values of transitions,
#' and the matrices; `plot()` draws a transition matrix as a heat map (base
#' graphics), one panel per strategy of a model, and `autoplot()` draws the
#' same as a ggplot object when ggplot2 is installed.
#'
#' @param x,object A strategy made by [strategy()] or a model made by
#'   [simulation_model()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param matrix Which matrix to draw when a strategy has several (by
#'   group, by step or by time in state): its number in the order of
#'   `summary()`'s `matrices`, or its name there.
#' @param col Colours of the heat map, from probability 0 to 1.
#' @param digits Decimals of the probabilities written in the cells; `NULL`
#'   for none.
#' @param main Title; by default the strategy's name and the matrix's.
#' @param ... Further arguments to [graphics::image()]; ignored by the
#'   other methods.
#' @returns `as.data.frame()`: a data frame with the columns `outcome`,
#'   `kind` (`"state"` for values of a step in a state, `"transition"` for
#'   values of a move), `group`, `time_in_state` and `step` (`NA` where the
#'   value is the same for all), `from` (the state moved from, for
#'   transitions), `state` (the state valued, or moved to) and `value`; for a
#'   model, `strategy` first. `summary()`: an object of class
#'   `mervak_strategy_summary` (or `mervak_model_summary`, a list of them
#'   with the population) that prints as tables. `plot()`: `x`, invisibly.
#'   `autoplot()`: a ggplot object.
#' @export
#' @examples
#' usual <- sick_sicker()$usual
#' as.data.frame(usual)
#' summary(usual)
#' plot(usual)
#'
#' model <- simulation_model(rep(1L, 100), sick_sicker())
#' summary(model)
#' head(as.data.frame(model))
#' plot(model)
as.data.frame.mervak_strategy <- function(x, row.names = NULL, optional = FALSE, ...) {
  rows <- c(
    Map(function(outcome, element) element_rows(element, outcome, "state"),
        names(x$values), x$values),
    Map(function(outcome, element) element_rows(element, outcome, "transition"),
        names(x$transition_values), x$transition_values)
  )
  out <- do.call(rbind, c(list(value_rows()), unname(rows)))
  rownames(out) <- NULL
  in_model_order(out, outcomes = c(names(x$values), names(x$transition_values)),
                 states = state_labels_of(list(x$transition_matrix)))
}

#' @rdname as.data.frame.mervak_strategy
#' @export
as.data.frame.mervak_model <- function(x, row.names = NULL, optional = FALSE, ...) {
  tables <- Map(function(name, s) {
    frame <- as.data.frame(s)
    cbind(strategy = rep.int(name, nrow(frame)), frame, stringsAsFactors = FALSE)
  }, names(x$strategies), x$strategies)
  out <- do.call(rbind, c(list(cbind(strategy = character(), value_rows(),
                                     stringsAsFactors = FALSE)),
                          unname(tables)))
  rownames(out) <- NULL
  in_model_order(out, names(x$strategies), states = x$labels)
}

# Rows of the values table; with no arguments, the empty table.
value_rows <- function(outcome = character(), kind = character(),
                       group = NA_character_, time_in_state = NA_integer_,
                       step = NA_integer_, from = NA_character_,
                       state = character(), value = numeric()) {
  n <- length(value)
  data.frame(outcome = rep_len(as.character(outcome), n),
             kind = rep_len(as.character(kind), n),
             group = rep_len(as.character(group), n),
             time_in_state = rep_len(as.integer(time_in_state), n),
             step = rep_len(as.integer(step), n),
             from = rep_len(as.character(from), n),
             state = rep_len(as.character(state), n),
             value = as.numeric(value), stringsAsFactors = FALSE)
}

# The rows of one outcome's element of `values` or `transition_values`: a
# table, a by_duration() list of tables, or a list of either by group.
element_rows <- function(element, outcome, kind) {
  if (is.list(element) && !is_by_duration(element) && !is.data.frame(element)) {
    return(do.call(rbind, Map(function(group, table) {
      table_rows(table, outcome, kind, group)
    }, names(element), element)))
  }
  table_rows(element, outcome, kind, NA_character_)
}

table_rows <- function(table, outcome, kind, group, time_in_state = NA_integer_) {
  if (is_by_duration(table)) {
    return(do.call(rbind, lapply(seq_along(table), function(d) {
      table_rows(table[[d]], outcome, kind, group, d - 1L)
    })))
  }
  if (kind == "transition") {
    return(value_rows(outcome, kind, group, time_in_state,
                      from = rep(rownames(table), times = ncol(table)),
                      state = rep(colnames(table), each = nrow(table)),
                      value = as.vector(table)))
  }
  if (is.matrix(table)) {
    return(value_rows(outcome, kind, group, time_in_state,
                      step = rep(seq_len(ncol(table)) - 1L, each = nrow(table)),
                      state = rep(rownames(table), times = ncol(table)),
                      value = as.vector(table)))
  }
  value_rows(outcome, kind, group, time_in_state, state = names(table),
             value = unname(table))
}

#' @rdname as.data.frame.mervak_strategy
#' @export
summary.mervak_strategy <- function(object, ...) {
  values <- as.data.frame(object)
  matrices <- strategy_matrices(object)
  states <- unique(unlist(lapply(matrices, rownames)))
  # One row per outcome, kind and pair of states: the lowest and highest
  # value over groups, steps and times in state.
  key <- paste(match(values$outcome, unique(values$outcome)), values$kind,
               match(values$from, unique(values$from)),
               match(values$state, unique(values$state)))
  first <- !duplicated(key)
  ranges <- values[first, c("outcome", "kind", "from", "state"), drop = FALSE]
  ranges$low <- as.vector(tapply(values$value, key, min)[key[first]])
  ranges$high <- as.vector(tapply(values$value, key, max)[key[first]])
  rownames(ranges) <- NULL
  structure(list(
    outcomes = strategy_outcomes(object), states = states,
    matrices = names(matrices), values = ranges,
    by = c(group = any(!is.na(values$group)), step = any(!is.na(values$step)),
           time_in_state = any(!is.na(values$time_in_state))),
    value_multipliers = names(object$value_multipliers),
    unit_risks = !is.null(object$unit_risks)
  ), class = "mervak_strategy_summary")
}

#' @export
print.mervak_strategy_summary <- function(x, ...) {
  cat(sprintf("<mervak strategy: %d matri%s, %d state%s, %d outcome%s>\n",
              length(x$matrices), if (length(x$matrices) == 1L) "x" else "ces",
              length(x$states), if (length(x$states) == 1L) "" else "s",
              length(x$outcomes), if (length(x$outcomes) == 1L) "" else "s"))
  if (length(x$matrices) > 1L) {
    cat("Matrices:", paste(utils::head(x$matrices, 6L), collapse = "; "),
        if (length(x$matrices) > 6L) sprintf("... (%d in all)", length(x$matrices)), "\n")
  }
  if (length(x$states) > 0L) cat("States:", paste(x$states, collapse = ", "), "\n")
  if (length(x$outcomes) == 0L) {
    cat("No values.\n")
    return(invisible(x))
  }
  ranges <- x$values
  shown <- function(rows) {
    decimals <- outcome_decimals(c(rows$low, rows$high))
    low <- format_fixed(rows$low, decimals)
    high <- format_fixed(rows$high, decimals)
    ifelse(low == high, low, paste(low, "to", high))
  }
  states <- ranges[ranges$kind == "state", , drop = FALSE]
  if (nrow(states) > 0L) {
    varying <- names(x$by)[x$by]
    cat(sprintf("\nValue of a step in each state%s:\n",
                if (length(varying) > 0L) {
                  sprintf(" (lowest to highest over %s)",
                          paste(gsub("_", " ", varying), collapse = ", "))
                } else ""))
    names <- unique(states$state)
    outcomes <- unique(states$outcome)
    table <- matrix("", length(names), length(outcomes),
                    dimnames = list(state = names, outcome = outcomes))
    for (outcome in outcomes) {
      these <- states[states$outcome == outcome, , drop = FALSE]
      table[match(these$state, names), outcome] <- shown(these)
    }
    print(noquote(table), right = TRUE)
  }
  moves <- ranges[ranges$kind == "transition" & (ranges$low != 0 | ranges$high != 0), ,
                  drop = FALSE]
  if (nrow(moves) > 0L) {
    cat("\nValues of a move between states (those that are not 0):\n")
    for (outcome in unique(moves$outcome)) {
      these <- moves[moves$outcome == outcome, , drop = FALSE]
      cat(sprintf("  %s: %s\n", outcome,
                  paste(sprintf("%s -> %s %s", these$from, these$state, shown(these)),
                        collapse = ", ")))
    }
  }
  if (length(x$value_multipliers) > 0L) {
    cat("Value multipliers for:", paste(x$value_multipliers, collapse = ", "), "\n")
  }
  if (x$unit_risks) cat("Per-unit risks from a function.\n")
  invisible(x)
}

#' @rdname as.data.frame.mervak_strategy
#' @export
summary.mervak_model <- function(object, ...) {
  start <- table(state_labels(name_states(object$start_codes, object$labels)))
  structure(list(
    units = length(object$start_codes),
    start = stats::setNames(as.vector(start), names(start)),
    groups = if (!is.null(object$groups)) table(object$groups),
    covariates = names(object$covariates),
    strategies = lapply(object$strategies, summary)
  ), class = "mervak_model_summary")
}

#' @export
print.mervak_model_summary <- function(x, ...) {
  cat(sprintf("<mervak model summary: %s unit%s, %d strateg%s>\n",
              format(x$units, big.mark = ","), if (x$units == 1L) "" else "s",
              length(x$strategies), if (length(x$strategies) == 1L) "y" else "ies"))
  if (length(x$start) > 0L) {
    cat("Units by start state:",
        paste(sprintf("%s: %s", names(x$start), format(x$start, big.mark = ",", trim = TRUE)),
              collapse = ", "), "\n")
  }
  if (!is.null(x$groups)) {
    cat("Units by group:", paste(sprintf("%s: %d", names(x$groups), as.vector(x$groups)),
                                 collapse = ", "), "\n")
  }
  if (length(x$covariates) > 0L) cat("Covariates:", paste(x$covariates, collapse = ", "), "\n")
  for (name in names(x$strategies)) {
    cat(sprintf("\nStrategy \"%s\": ", name))
    print(x$strategies[[name]])
  }
  invisible(x)
}

# Every plain matrix of a strategy, named by where it applies ("group a,
# step 2, time in state 1"; "matrix" for a strategy of one matrix).
strategy_matrices <- function(x, from_codes = NULL, to_codes = NULL) {
  flatten <- function(m, where) {
    if (is_by_duration(m)) {
      return(do.call(c, lapply(seq_along(m), function(d) {
        flatten(m[[d]], c(where, sprintf("time in state %d", d - 1L)))
      })))
    }
    if (is.list(m) && !is.data.frame(m)) {
      names <- names(m)
      return(do.call(c, lapply(seq_along(m), function(i) {
        flatten(m[[i]], c(where, if (!is.null(names) && nzchar(names[i])) {
          sprintf("group %s", names[i])
        } else {
          sprintf("step %d", i)
        }))
      })))
    }
    m <- as.matrix(m)
    if (!is.null(from_codes) && length(from_codes) == nrow(m)) rownames(m) <- from_codes
    if (!is.null(to_codes) && length(to_codes) == ncol(m)) colnames(m) <- to_codes
    if (is.null(rownames(m))) rownames(m) <- seq_len(nrow(m))
    if (is.null(colnames(m))) colnames(m) <- seq_len(ncol(m))
    stats::setNames(list(m), if (length(where) == 0L) "matrix" else
      paste(where, collapse = ", "))
  }
  flatten(x$transition_matrix, character())
}

# The chosen matrix of a strategy as a long data frame of `from`, `to` and
# `probability`, with its name as the attribute "name".
matrix_frame <- function(x, matrix, from_codes = NULL, to_codes = NULL) {
  matrices <- strategy_matrices(x, from_codes, to_codes)
  index <- if (is.character(matrix) && length(matrix) == 1L) match(matrix, names(matrices)) else
    if (is_whole_number(matrix, 1, length(matrices))) as.integer(matrix) else NA_integer_
  if (is.na(index)) {
    stop(sprintf("`matrix` must be the number or the name of one of the strategy's %d matri%s: %s.",
                 length(matrices), if (length(matrices) == 1L) "x" else "ces",
                 paste(encodeString(utils::head(names(matrices), 6L), quote = "\""),
                       collapse = ", ")), call. = FALSE)
  }
  m <- matrices[[index]]
  frame <- data.frame(from = rep(rownames(m), times = ncol(m)),
                      to = rep(colnames(m), each = nrow(m)),
                      probability = as.vector(m), stringsAsFactors = FALSE)
  attr(frame, "name") <- names(matrices)[index]
  frame
}

#' @rdname as.data.frame.mervak_strategy
#' @export
plot.mervak_strategy <- function(x, matrix = 1, col = NULL, digits = 2L, main = NULL,
                                 ...) {
  draw_heat_map(matrix_frame(x, matrix), col, digits,
                main %||% heat_map_title(NULL, matrix_frame(x, matrix)), ...)
  invisible(x)
}

#' @rdname as.data.frame.mervak_strategy
#' @export
plot.mervak_model <- function(x, matrix = 1, col = NULL, digits = 2L, main = NULL,
                              ...) {
  n <- length(x$strategies)
  if (n > 1L) {
    old <- graphics::par(mfrow = c(1L, n))
    on.exit(graphics::par(old))
  }
  for (name in names(x$strategies)) {
    frame <- matrix_frame(x$strategies[[name]], matrix, x$from_codes, x$to_codes)
    draw_heat_map(frame, col, digits, main %||% heat_map_title(name, frame), ...)
  }
  invisible(x)
}

heat_map_title <- function(strategy, frame) {
  name <- attr(frame, "name")
  parts <- c(strategy, if (name != "matrix") name)
  if (length(parts) == 0L) "Transition matrix" else paste(parts, collapse = ": ")
}

# A matrix as a heat map: rows (from) top to bottom, columns (to) left to
# right, probabilities 0 to 1 on one scale.
draw_heat_map <- function(frame, col, digits, main, ...) {
  from <- unique(frame$from)
  to <- unique(frame$to)
  m <- matrix(frame$probability, length(from), length(to))
  if (is.null(col)) col <- grDevices::hcl.colors(20L, "Blues", rev = TRUE)
  z <- t(m)[, rev(seq_along(from)), drop = FALSE]
  graphics::image(seq_along(to), seq_along(from), z, zlim = c(0, 1), col = col,
                  xaxt = "n", yaxt = "n", xlab = "To", ylab = "From", main = main, ...)
  graphics::axis(1L, at = seq_along(to), labels = to)
  graphics::axis(2L, at = seq_along(from), labels = rev(from), las = 1L)
  if (!is.null(digits) && length(z) > 0L) {
    cells <- which(!is.na(z), arr.ind = TRUE)
    graphics::text(cells[, 1], cells[, 2], formatC(z[cells], format = "f", digits = digits),
                   cex = 0.8, col = ifelse(z[cells] > 0.6, "white", "black"))
  }
}

#' @rdname as.data.frame.mervak_strategy
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_strategy <- function(object, matrix = 1, digits = 2L, ...) {
  frame <- matrix_frame(object, matrix)
  heat_map_ggplot(frame, digits) +
    ggplot2::labs(title = heat_map_title(NULL, frame))
}

#' @rdname as.data.frame.mervak_strategy
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_model <- function(object, matrix = 1, digits = 2L, ...) {
  frames <- Map(function(name, s) {
    frame <- matrix_frame(s, matrix, object$from_codes, object$to_codes)
    frame$strategy <- rep.int(name, nrow(frame))
    frame
  }, names(object$strategies), object$strategies)
  frame <- do.call(rbind, unname(frames))
  frame$strategy <- factor(frame$strategy, names(object$strategies))
  heat_map_ggplot(frame, digits) + ggplot2::facet_wrap(~strategy, scales = "free")
}

heat_map_ggplot <- function(frame, digits) {
  .data <- ggplot2::.data
  frame$from <- factor(frame$from, rev(unique(frame$from)))
  frame$to <- factor(frame$to, unique(frame$to))
  plot <- ggplot2::ggplot(frame, ggplot2::aes(.data$to, .data$from,
                                              fill = .data$probability)) +
    ggplot2::geom_tile() +
    ggplot2::scale_fill_gradient(low = "white", high = "steelblue4", limits = c(0, 1)) +
    ggplot2::labs(x = "To", y = "From", fill = "Probability")
  if (!is.null(digits)) {
    frame$label <- formatC(frame$probability, format = "f", digits = digits)
    plot <- plot + ggplot2::geom_text(data = frame, ggplot2::aes(label = .data$label),
                                      size = 3)
  }
  plot
}

#' The Sick-Sicker model: two strategies of a cost-effectiveness study
#'
#' Builds the Sick-Sicker model of Krijkamp et al. (2018) from its
#' parameters: four states, `1` healthy (H), `2` sick (S1), `3` sicker (S2)
#' and `4` dead (D), yearly cycles, costs and quality-adjusted life years
#' (QALYs) per cycle in each state. Strategy `usual` is usual care;
#' strategy `treatment` adds the cost `c_trt` per cycle in S1 and S2 and
#' raises the utility of S1 to `u_trt`, with the same transitions.
#' The defaults are the published values.
#'
#' The transition probabilities per cycle are
#' * H: to S1 `p_hs1`, to D `p_hd`, staying `1 - p_hs1 - p_hd`;
#' * S1: to H `p_s1h`, to S2 `p_s1s2`, to D `p_s1d = 1 - exp(-rr_s1 * r_hd)`,
#'   staying the rest;
#' * S2: to D `p_s2d = 1 - exp(-rr_s2 * r_hd)`, staying the rest;
#' * D: staying,
#'
#' with the background mortality rate `r_hd = -log(1 - p_hd)`. The study
#' starts everyone in H and runs 30 cycles, discounting costs and QALYs at
#' 3% with every step from 0 to 30 counted (`timing = "every_step"`).
#'
#' @param p_hd Probability to die when healthy.
#' @param p_hs1 Probability to become sick when healthy.
#' @param p_s1h Probability to become healthy when sick.
#' @param p_s1s2 Probability to become sicker when sick.
#' @param rr_s1,rr_s2 Rate ratios of death when sick and when sicker, to
#'   the healthy.
#' @param c_h,c_s1,c_s2 Costs per cycle in H, S1 and S2 (0 when dead).
#' @param c_trt Cost of the treatment per cycle in S1 and S2.
#' @param u_h,u_s1,u_s2 Utilities per cycle in H, S1 and S2 (0 when dead).
#' @param u_trt Utility in S1 with the treatment.
#' @returns A named list of two [strategy()] objects, `usual` and
#'   `treatment`, each with the outcomes `cost` and `qaly`.
#' @references Krijkamp EM, Alarid-Escudero F, Enns EA, Jalal HJ, Hunink
#'   MGM, Pechlivanoglou P (2018). Microsimulation modeling for health
#'   decision sciences using R: a tutorial. Medical Decision Making 38(3),
#'   400-422.
#' @export
#' @examples
#' model <- sick_sicker()
#' model$usual$transition_matrix
#' cohort_outcomes(1L, steps = 30, model, discount = 0.03)
#'
#' # A cheaper treatment.
#' summary(cohort_outcomes(1L, steps = 30, sick_sicker(c_trt = 6000),
#'                         discount = 0.03))
sick_sicker <- function(p_hd = 0.005, p_hs1 = 0.15, p_s1h = 0.5,
                        p_s1s2 = 0.105, rr_s1 = 3, rr_s2 = 10,
                        c_h = 2000, c_s1 = 4000, c_s2 = 15000, c_trt = 12000,
                        u_h = 1, u_s1 = 0.75, u_s2 = 0.5, u_trt = 0.95) {
  # Single finite doubles with probabilities in [0, 1] (p_hd below 1) and
  # ratios of 0 or more clear the usual call in one look (the model function
  # of a PSA calls this once per set); anything else goes through the
  # checks that name what is wrong.
  cleared <- is.double(p_hd) && is.double(p_hs1) && is.double(p_s1h) &&
    is.double(p_s1s2) && is.double(rr_s1) && is.double(rr_s2) &&
    is.double(c_h) && is.double(c_s1) && is.double(c_s2) && is.double(c_trt) &&
    is.double(u_h) && is.double(u_s1) && is.double(u_s2) && is.double(u_trt)
  if (cleared) {
    numbers <- c(p_hd, p_hs1, p_s1h, p_s1s2, rr_s1, rr_s2, c_h, c_s1, c_s2, c_trt,
                 u_h, u_s1, u_s2, u_trt)
    cleared <- length(numbers) == 14L && all(is.finite(numbers)) &&
      all(numbers[1:4] >= 0 & numbers[1:4] <= 1) && p_hd < 1 && rr_s1 >= 0 && rr_s2 >= 0
  }
  if (!cleared) {
    check_sick_sicker_arguments(mget(names(formals(sick_sicker)), environment()))
  }
  r_hd <- -log(1 - p_hd)
  p_s1d <- 1 - exp(-rr_s1 * r_hd)
  p_s2d <- 1 - exp(-rr_s2 * r_hd)
  if (p_hs1 + p_hd > 1) {
    stop("`p_hs1` and `p_hd` add up to more than 1.", call. = FALSE)
  }
  if (p_s1h + p_s1s2 + p_s1d > 1) {
    stop("`p_s1h`, `p_s1s2` and the death probability of S1 add up to more than 1.",
         call. = FALSE)
  }
  # The matrix column by column (from H, S1, S2 and D), set up directly.
  transitions <- c(
    1 - p_hs1 - p_hd, p_s1h, 0, 0,           # to H
    p_hs1, 1 - p_s1h - p_s1s2 - p_s1d, 0, 0, # to S1
    0, p_s1s2, 1 - p_s2d, 0,                 # to S2
    p_hd, p_s1d, p_s2d, 1                    # to D
  )
  dim(transitions) <- c(4L, 4L)
  dimnames(transitions) <- list(from = c("1", "2", "3", "4"), to = c("1", "2", "3", "4"))
  # Dead (code 4) is worth 0: no value given. The matrix and the names made
  # here pass every check of strategy(); only a sum of finite numbers can
  # fail it (by overflowing), and is refused by it with its message.
  usual <- list(cost = c(c_h, c_s1, c_s2), qaly = c(u_h, u_s1, u_s2))
  treatment <- list(cost = c(c_h, c_s1 + c_trt, c_s2 + c_trt), qaly = c(u_h, u_trt, u_s2))
  names(usual$cost) <- names(usual$qaly) <- names(treatment$cost) <-
    names(treatment$qaly) <- c("1", "2", "3")
  made <- if (all(is.finite(treatment$cost))) new_strategy else strategy
  list(usual = made(transitions, usual), treatment = made(transitions, treatment))
}

# sick_sicker()'s arguments (a named list) checked one by one: an error
# naming the first that is wrong.
check_sick_sicker_arguments <- function(arguments) {
  for (name in names(arguments)) {
    value <- arguments[[name]]
    if (!is.numeric(value) || length(value) != 1L || !is.finite(value)) {
      stop(sprintf("`%s` must be a single finite number.", name), call. = FALSE)
    }
  }
  for (name in c("p_hd", "p_hs1", "p_s1h", "p_s1s2")) {
    if (arguments[[name]] < 0 || arguments[[name]] > 1) {
      stop(sprintf("`%s` must be a probability between 0 and 1.", name), call. = FALSE)
    }
  }
  if (arguments$p_hd == 1) stop("`p_hd` must be less than 1.", call. = FALSE)
  for (name in c("rr_s1", "rr_s2")) {
    if (arguments[[name]] < 0) stop(sprintf("`%s` must be 0 or more.", name), call. = FALSE)
  }
}
